// The masked time field "hh:nn:ss" typed into with simulated keys on the
// test's display: each case a field of its own in a frame, its starting
// text and caret, the keys, and what it shows and reads afterwards.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/uiaction.h>

#include "ConfigWindowSupport.h"
#include "config/MaskedTextCtrl.h"

namespace HvaTest {
namespace {

using ZorAgent::wxMaskedTextCtrl;

// Counts the bells instead of ringing them.
class CCountingField : public wxMaskedTextCtrl {
public:
    using wxMaskedTextCtrl::wxMaskedTextCtrl;
    // Replaces the base class's reaction to a refused key, so each case can compare how many keys
    // the mask turned away with its expected bells count.
    void OnInvalidChar() override { ++m_bells; }
    int Bells() const { return m_bells; }

private:
    // Starts at zero for every field, and every case builds a field of its own, so counts never
    // carry over between cases.
    int m_bells = 0;
};

// Marks cases whose caret is not compared, which are the ones that send no keys; -1 is never a
// valid insertion point.
constexpr long NOT_CHECKED = -1;

// One row of the table: the field's input (value, caret, keys) and everything read from it
// afterwards (text, caret, refused keys, Validate result and time).
struct CMaskCase {
    const char* name;
    const char* value;  // given with SetValue; none: the field as made
    // Placed as an empty selection just before the keys are sent; unused when keys is empty.
    long caret;
    // Characters or wx key codes such as WXK_INSERT, each sent as one Char through the simulator.
    std::vector<int> keys;
    const char* shown;
    long caretAfter;
    int bells;
    bool valid;
    const char* time;  // GetDateTime as "%H:%M:%S"; "invalid" for none
};

// Worked example: "7 inserted at the start" expects the digits to shift right across the colons,
// 12:34:56 becoming 71:23:45 with the 6 lost, and hour 71 to fail Validate. After WXK_INSERT the
// same 7 replaces the 1 instead, giving 72:34:56. An untouched field of prompts still validates
// but reads no time.
const CMaskCase CASES[] = {
    {"empty mask text", nullptr, 0, {}, "__:__:__", NOT_CHECKED, 0, true, "invalid"},
    {"1 2 3 typed", nullptr, 0, {'1', '2', '3'}, "12:3_:__", 4, 0, true, "12:30:00"},
    {"a letter refused", nullptr, 0, {'a'}, "__:__:__", 0, 1, true, "invalid"},
    {"a letter after a digit", nullptr, 0, {'2', 'x'}, "2_:__:__", 1, 1, true, "20:00:00"},
    {"7 inserted at the start", "12:34:56", 0, {'7'}, "71:23:45", 1, 0, false, "invalid"},
    {"7 overwriting the start", "12:34:56", 0, {WXK_INSERT, '7'}, "72:34:56", 1, 0, false, "invalid"},
    {"typing on the colon", "12:34:56", 2, {'9'}, "12:34:56", 3, 1, true, "12:34:56"},
    {"Backspace after the first colon", "12:34:56", 3, {WXK_BACK}, "13:45:6_", 1, 0, false, "invalid"},
    {"Delete on the colon", "12:34:56", 2, {WXK_DELETE}, "12:45:6_", 3, 0, false, "invalid"},
    {"Backspace at the start", "12:34:56", 0, {WXK_BACK}, "12:34:56", 0, 0, true, "12:34:56"},
    {"Right over the colon", "12:34:56", 1, {WXK_RIGHT, '0'}, "12:03:45", 4, 0, true, "12:03:45"},
    {"25:00:00", "25:00:00", 0, {}, "25:00:00", NOT_CHECKED, 0, false, "invalid"},
    {"23:59:59", "23:59:59", 0, {}, "23:59:59", NOT_CHECKED, 0, true, "23:59:59"},
    {"an hour of 9 and a prompt", "9_", 0, {}, "9_:__:__", NOT_CHECKED, 0, false, "invalid"},
    {"09 and 05, seconds empty", "0905", 0, {}, "09:05:__", NOT_CHECKED, 0, true, "09:05:00"},
    {"SetValue with colons", "08:15:00", 0, {}, "08:15:00", NOT_CHECKED, 0, true, "08:15:00"},
    {"SetValue without colons", "081500", 0, {}, "08:15:00", NOT_CHECKED, 0, true, "08:15:00"},
};

// Turns a missing time into the word "invalid", so both outcomes compare as strings against
// CMaskCase::time.
std::string TimeText(const wxDateTime& time)
{
    return time.IsValid() ? Narrow(time.Format(wxS("%H:%M:%S"))) : "invalid";
}

class MaskedTextCtrl : public testing::Test {
protected:
    // m_folder is declared before m_window, so it already exists when the credentials file is
    // written into it here.
    MaskedTextCtrl() : m_window({"-c", WriteAgentCredentials(m_folder)}) {}
    void SetUp() override
    {
        // Init comes first because the frame and the event loop that RunUntil drives both need the
        // window's application.
        ASSERT_TRUE(m_window.Init());
        m_frame = new wxFrame(nullptr, wxID_ANY, wxS("Masked field"));
        m_frame->Show();
        // Showing happens asynchronously on the display, so events are pumped until the frame is
        // on screen before it is raised.
        ASSERT_TRUE(m_window.RunUntil([&] { return m_frame->IsShownOnScreen(); }));
        // Keys reach the active window's focus.
        m_frame->Raise();
        ASSERT_TRUE(m_window.RunUntil([&] { return m_frame->IsActive(); }));
    }
    void TearDown() override
    {
        // m_frame stays null if SetUp failed before creating it; destroying the frame also takes
        // any field that a failed assertion left behind.
        if (m_frame)
            m_frame->Destroy();
    }

    CTempDir m_folder;
    CConfigWindow m_window;
    wxFrame* m_frame = nullptr;
};

TEST_F(MaskedTextCtrl, TypedKeysFollowTheMask)
{
    wxUIActionSimulator keyboard;
    for (const CMaskCase& c : CASES) {
        SCOPED_TRACE(c.name);
        // A fresh field per case, sized to fill the frame so the pointer move below lands on it.
        auto* field = new CCountingField(m_frame, wxID_ANY, wxS("hh:nn:ss"));
        field->SetSize(m_frame->GetClientSize());
        int keysUp = 0;
        // Counts key releases; Skip lets each release continue to the field's own handling.
        field->Bind(wxEVT_KEY_UP, [&keysUp](wxKeyEvent& event) {
            ++keysUp;
            event.Skip();
        });
        // Without a value the field keeps its constructed text, the mask shown as prompts.
        if (c.value)
            field->SetValue(c.value);
        if (!c.keys.empty()) {
            // The display sends the keys to the window under the pointer.
            keyboard.MouseMove(field->GetScreenRect().GetBottomRight() - wxSize(2, 2));
            field->SetFocus();
            ASSERT_TRUE(m_window.RunUntil([&] { return wxWindow::FindFocus() == field; }));
            // Lets events still queued from the focus change run before the caret is placed, so
            // they come before SetSelection rather than after it.
            m_window.RunUntil([] { return !wxTheApp->HasPendingEvents(); });
            field->SetSelection(c.caret, c.caret);
            for (int key : c.keys)
                keyboard.Char(key);
            // The reads below wait until one key release per key has arrived.
            ASSERT_TRUE(m_window.RunUntil([&] { return keysUp >= static_cast<int>(c.keys.size()); }));
        }
        EXPECT_EQ(Narrow(field->GetValue()), c.shown);
        if (c.caretAfter != NOT_CHECKED) {
            EXPECT_EQ(field->GetInsertionPoint(), c.caretAfter);
        }
        EXPECT_EQ(field->Bells(), c.bells);
        // Validate can rewrite the text (see the seconds case below), so it runs after the text
        // comparison and before GetDateTime.
        EXPECT_EQ(field->Validate(), c.valid);
        EXPECT_EQ(TimeText(field->GetDateTime()), c.time);
        // Destroyed each time so the frame holds only the next case's field.
        field->Destroy();
    }
}

TEST_F(MaskedTextCtrl, ShowsAndReadsATime)
{
    // With a mask, the initial text argument is not shown: the field starts as prompts.
    auto* field = new wxMaskedTextCtrl(m_frame, wxID_ANY, wxS("hh:nn:ss"), wxS("ignored"));
    EXPECT_EQ(Narrow(field->GetValue()), "__:__:__");
    const wxDateTime time(7, 5, 9);
    field->SetDateTime(time);
    EXPECT_EQ(Narrow(field->GetValue()), "07:05:09");
    const wxDateTime read = field->GetDateTime();
    ASSERT_TRUE(read.IsValid());
    // The time read back lies on today's date.
    EXPECT_EQ(read, wxDateTime::Today() + wxTimeSpan(7, 5, 9));
    // Validation writes the seconds that were left empty.
    field->SetValue(wxS("0905"));
    EXPECT_TRUE(field->Validate());
    EXPECT_EQ(Narrow(field->GetValue()), "09:05:00");
    // The last result stands until the next change.
    field->SetValue(wxS("99"));
    EXPECT_FALSE(field->Validate());
    EXPECT_FALSE(field->Validate());
    EXPECT_FALSE(field->GetDateTime().IsValid());

    // Without a mask the field is a plain text field.
    auto* plain = new wxMaskedTextCtrl(m_frame, wxID_ANY, wxEmptyString, wxS("free text"));
    EXPECT_EQ(Narrow(plain->GetValue()), "free text");
    plain->SetValue(wxS("12:34"));
    EXPECT_EQ(Narrow(plain->GetValue()), "12:34");
    EXPECT_TRUE(plain->Validate());
}

TEST_F(MaskedTextCtrl, DateMasksReadDaysMonthsAndYears)
{
    // A null shown or date skips that check. The expected results make February 29th valid only in
    // a leap year and day 00 invalid. They also show "\\D" producing a literal D and ">>" turning
    // "ab" into "AB".
    const struct {
        const char* mask;
        const char* value;
        bool valid;
        const char* shown;
        const char* date;  // "%Y-%m-%d", "invalid" for none
    } cases[] = {
        {"dd/mm/yyyy", "29022024", true, "29/02/2024", "2024-02-29"},
        {"dd/mm/yyyy", "29022023", false, "29/02/2023", "invalid"},
        {"dd/mm/yyyy", "00012024", false, "00/01/2024", "invalid"},
        {"dd/mm/yy", "311299", true, nullptr, nullptr},
        {"\\Day dd", "05", true, "Day 05", nullptr},
        {">>-##", "ab12", true, "AB-12", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mask) + " " + c.value);
        auto* field = new wxMaskedTextCtrl(m_frame, wxID_ANY, c.mask);
        field->SetValue(c.value);
        // Validated before the text is read, because validation may fill in the text.
        EXPECT_EQ(field->Validate(), c.valid);
        if (c.shown) {
            EXPECT_EQ(Narrow(field->GetValue()), c.shown);
        }
        if (c.date) {
            const wxDateTime date = field->GetDateTime();
            EXPECT_EQ(date.IsValid() ? Narrow(date.Format(wxS("%Y-%m-%d"))) : "invalid", c.date);
        }
        field->Destroy();
    }
}

} // namespace
} // namespace HvaTest
