// The console CGI library's HTML controls: each copy owns an implementation
// object of its own, of the class the page derived, and every object is
// deleted exactly once through its own destructor.
#include <gtest/gtest.h>

#include "zelk/common/libCGIConsoleCommon/cgi_Html.h"

namespace {

// Number of counted implementation objects alive; it is back to zero only when each one made has
// been destroyed once.
int g_liveImplementations = 0;

// A page's implementation, counting the objects alive.
template <typename Base>
class CCountedImpl : public Base {
public:
    explicit CCountedImpl(int label) : label(label) { ++g_liveImplementations; }
    // The copy also copies the base and the label, so a clone carries its source's label.
    CCountedImpl(const CCountedImpl& other) : Base(other), label(other.label) { ++g_liveImplementations; }
    ~CCountedImpl() override { --g_liveImplementations; }
    // Clone copies the derived type, so a control copied through it keeps the page's class; the
    // dynamic_cast below checks this.
    std::unique_ptr<brix::CHtmlControlImpl> Clone() const override { return std::make_unique<CCountedImpl>(*this); }
    int label;
};

template <typename Control, typename Impl>
void ExpectOwnedCopies()
{
    using Counted = CCountedImpl<Impl>;
    {
        Control original(std::make_unique<Counted>(1));
        Control copy(original);
        Control assigned(std::make_unique<Counted>(2));
        // Three controls, three objects: the copy made one of its own rather than sharing.
        EXPECT_EQ(g_liveImplementations, 3);
        assigned = copy;
        // Assignment gives 'assigned' a clone and frees its old object, so the count stays 3.
        EXPECT_EQ(g_liveImplementations, 3);
        const Control& same = assigned;
        assigned = same;
        EXPECT_NE(copy.Implementation(), original.Implementation());
        EXPECT_NE(assigned.Implementation(), copy.Implementation());
        for (const Control* control : {&original, &copy, &assigned}) {
            const auto* counted = dynamic_cast<const Counted*>(control->Implementation());
            ASSERT_NE(counted, nullptr);
            // Label 1 everywhere shows 'assigned' now holds a clone of the original's object, and
            // that self-assignment left it intact.
            EXPECT_EQ(counted->label, 1);
        }
        std::unique_ptr<Control> owned = std::make_unique<Control>(original);
        EXPECT_EQ(g_liveImplementations, 4);
    }
    // Leaving the block destroys all four controls; zero shows each object was destroyed once.
    EXPECT_EQ(g_liveImplementations, 0);
}

TEST(CgiControlsTest, CopiesOwnTheirImplementations)
{
    ExpectOwnedCopies<brix::CHtmlTable, brix::CHtmlTableImpl>();
    ExpectOwnedCopies<brix::CHtmlCheckbox, brix::CHtmlCheckboxImpl>();
    ExpectOwnedCopies<brix::CHtmlRadioButton, brix::CHtmlRadioButtonImpl>();
    ExpectOwnedCopies<brix::CHtmlLink, brix::CHtmlLinkImpl>();
    ExpectOwnedCopies<brix::CHtmlHidden, brix::CHtmlHiddenImpl>();
}

TEST(CgiControlsTest, TableHasADefaultImplementation)
{
    // Default construction still gives the table an implementation, and the copy gets a distinct
    // one of the same class.
    const brix::CHtmlTable table;
    const brix::CHtmlTable copy(table);
    ASSERT_NE(dynamic_cast<const brix::CHtmlTableImpl*>(copy.Implementation()), nullptr);
    EXPECT_NE(copy.Implementation(), table.Implementation());
}

} // namespace
