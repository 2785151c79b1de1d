/*
 * Checks that ZorRpc's hash containers behave like the wxWidgets 2.8 table. Strings are hashed in
 * 32 bits over UTF-16 units, and bucket counts grow 7, 13, 29, 53 at the sixth, twelfth and
 * twenty-fifth entry, so iteration order matches the old table exactly. A size hint of 100 starts
 * the table at 193 buckets. CWx28SmallMap is driven alongside MapStringToString with random
 * inserts and erasures and must match its order and bucket count at every step. Other tests cover
 * insert-once, erase, copy construction, assignment and self-assignment.
 */
#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "rpc/base/HashMap.h"

using namespace ZorRpc;

namespace {

// Inserts each key as its own value and returns the keys in iteration order. The optional bucket
// count is read after all the inserts.
std::vector<wxString> OrderOf(const std::vector<wxString>& keys, size_t* buckets = nullptr)
{
    MapStringToString map;
    for (const wxString& k : keys)
        map.insert(k, k);
    if (buckets)
        *buckets = map.bucket_count();
    std::vector<wxString> order;
    for (const auto& entry : map)
        order.push_back(entry.first);
    return order;
}

using SmallStringMap = CWx28SmallMap<wxString, wxString, Wx28StringHasher, Wx28StringEqual>;

template <typename Map>
std::vector<wxString> KeysInOrder(const Map& map)
{
    std::vector<wxString> keys;
    for (const auto& entry : map)
        keys.push_back(entry.first);
    return keys;
}

// Numbered(3) gives attr0, attr1, attr2.
std::vector<wxString> Numbered(int count)
{
    std::vector<wxString> keys;
    for (int i = 0; i < count; ++i)
        keys.push_back(wxString::Format("attr%d", i));
    return keys;
}

} // namespace

TEST(Wx28HashMap, StringHashIsComputedIn32BitsOverUtf16Units)
{
    // The empty string hashes to 0.
    EXPECT_EQ(Wx28StringHash(""), 0u);
    EXPECT_EQ(Wx28StringHash("name"), 0xe6e17f14u);
    // U+1F600 is hashed as its two UTF-16 surrogate units, whatever the width of wchar_t.
    EXPECT_EQ(Wx28StringHash(wxString(L"\U0001F600")), 0x5c28937au);
}

// Orders computed independently from the wxWidgets 2.8 table rules.
TEST(Wx28HashMap, IterationOrderFollowsTheOldTable)
{
    size_t buckets = 0;
    // Three keys in 7 buckets iterate by bucket, which is not the insertion order.
    EXPECT_EQ(OrderOf({"id", "name", "description"}, &buckets), (std::vector<wxString>{"description", "name", "id"}));
    EXPECT_EQ(buckets, 7u);
    EXPECT_EQ(OrderOf({"a", "b", "c", "d", "e"}, &buckets), (std::vector<wxString>{"d", "c", "a", "e", "b"}));
    EXPECT_EQ(buckets, 7u);
    // The sixth entry rebuilds the table with 13 buckets.
    EXPECT_EQ(OrderOf({"a", "b", "c", "d", "e", "f"}, &buckets),
              (std::vector<wxString>{"f", "e", "c", "d", "a", "b"}));
    EXPECT_EQ(buckets, 13u);
    // Eleven keys still fit in 13 buckets; the rebuild comes only at the twelfth.
    EXPECT_EQ(OrderOf(Numbered(11), &buckets).size(), 11u);
    EXPECT_EQ(buckets, 13u);
    // The twelfth: 29 buckets.
    EXPECT_EQ(OrderOf(Numbered(12), &buckets),
              (std::vector<wxString>{"attr0", "attr1", "attr5", "attr6", "attr9", "attr3", "attr4", "attr2", "attr8",
                                     "attr11", "attr10", "attr7"}));
    EXPECT_EQ(buckets, 29u);
    // The twenty-fifth: 53 buckets.
    EXPECT_EQ(OrderOf(Numbered(25), &buckets),
              (std::vector<wxString>{"attr0",  "attr19", "attr20", "attr22", "attr2",  "attr24", "attr1",
                                     "attr11", "attr4",  "attr10", "attr21", "attr7",  "attr12", "attr6",
                                     "attr13", "attr16", "attr23", "attr5",  "attr8",  "attr3",  "attr14",
                                     "attr18", "attr9",  "attr17", "attr15"}));
    EXPECT_EQ(buckets, 53u);
    EXPECT_EQ(OrderOf({"name", "id", wxString(L"x\u00e9"), wxString(L"\U0001F600")}),
              (std::vector<wxString>{wxString(L"\U0001F600"), wxString(L"x\u00e9"), "name", "id"}));
}

// A size hint of 100 gives the first prime above it; entries go by their
// bucket there, with no rebuild for a few of them.
TEST(Wx28HashMap, ASizeHintStartsWithTheFirstPrimeAboveIt)
{
    // The map and the set take the same hint and must both start at 193 buckets.
    MapStringToString map(100);
    WxStringSet set(100);
    EXPECT_EQ(map.bucket_count(), 193u);
    const std::vector<wxString> keys = {"10.0.0.5", "10.0.1.5", "192.168.1.5", "172.16.0.1"};
    for (const wxString& key : keys) {
        map.insert(key, key);
        set.insert(key);
    }
    // Four entries in 193 buckets stay far from a rebuild.
    EXPECT_EQ(map.bucket_count(), 193u);
    std::vector<wxString> byBucket = keys;
    // The expected order is by bucket index hash % 193. stable_sort keeps keys that share a bucket
    // in their insertion order.
    std::stable_sort(byBucket.begin(), byBucket.end(), [](const wxString& a, const wxString& b) {
        return Wx28StringHash(a) % 193 < Wx28StringHash(b) % 193;
    });
    EXPECT_EQ(KeysInOrder(map), byBucket);
    EXPECT_EQ(std::vector<wxString>(set.begin(), set.end()), byBucket);
}

TEST(Wx28HashMap, InsertKeepsTheFirstEntryAndEraseUnlinks)
{
    MapStringToString map;
    EXPECT_TRUE(map.insert("k", "first").second);
    // The second insert reports false in .second and leaves "first" in place.
    EXPECT_FALSE(map.insert("k", "second").second);
    EXPECT_EQ(map["k"], "first");
    EXPECT_EQ(map.erase("k"), 1u);
    EXPECT_EQ(map.erase("k"), 0u);
    EXPECT_TRUE(map.empty());
    // An emptied map's begin must equal its end, so no erased entry stays linked.
    EXPECT_EQ(map.begin(), map.end());

    MapStringToString copy;
    for (const wxString& k : Numbered(30))
        copy[k] = k;
    // This copy-constructs a map that has already been through several rebuilds (30 entries).
    MapStringToString other = copy;
    EXPECT_EQ(other.size(), 30u);
    EXPECT_EQ(other["attr29"], "attr29");
}

TEST(Wx28HashMap, AssignedCopiesKeepTheOrderAndStandAlone)
{
    WxStringSet source;
    for (const wxString& key : Numbered(12))
        source.insert(key);
    WxStringSet copy;
    copy.insert(wxS("earlier"));
    // Assignment replaces the earlier content, so "earlier" must be gone.
    copy = source;
    std::vector<wxString> sourceOrder(source.begin(), source.end());
    std::vector<wxString> copyOrder(copy.begin(), copy.end());
    EXPECT_EQ(copyOrder, sourceOrder);
    EXPECT_FALSE(copy.contains(wxS("earlier")));

    copy.insert(wxS("later"));
    EXPECT_FALSE(source.contains(wxS("later")));
    const WxStringSet& itself = copy;
    // Self-assignment must keep all 12 numbered keys plus "later", which is 13.
    copy = itself;
    EXPECT_EQ(copy.size(), 13u);
}

// The small map keeps its entries in the order the hash map iterates them,
// through every rebuild and after erasures, whatever the keys.
TEST(Wx28SmallMap, IteratesInTheHashMapOrderThroughRebuildsAndErasures)
{
    // A fixed seed makes any failing round repeat. Keys drawn from 90 names make repeated inserts
    // and erasures of present keys common, with one operation in four an erase.
    std::mt19937 random(20261212);
    for (int round = 0; round < 200; ++round) {
        MapStringToString reference;
        SmallStringMap small;
        int operations = 1 + static_cast<int>(random() % 120);
        for (int i = 0; i < operations; ++i) {
            wxString key = wxString::Format("k%u", static_cast<unsigned>(random() % 90));
            if (random() % 4 == 0) {
                ASSERT_EQ(small.erase(key), reference.erase(key));
            } else {
                // The small map's insert returns a bare bool, compared with the reference's
                // pair.second.
                ASSERT_EQ(small.insert(key, key), reference.insert(key, key).second);
            }
            ASSERT_EQ(KeysInOrder(small), KeysInOrder(reference)) << "round " << round << ", operation " << i;
            // Equal bucket counts mean both rebuild at the same entry.
            ASSERT_EQ(small.bucket_count(), reference.bucket_count());
        }
    }
}

TEST(Wx28SmallMap, FindsInsertsOnceAndErases)
{
    SmallStringMap map;
    // A reserve of 2 forces several rebuilds while the 30 numbered keys arrive.
    map.reserve(2);
    // find returns a pointer to the entry, or null when the key is absent.
    EXPECT_EQ(map.find("k"), nullptr);
    EXPECT_TRUE(map.insert("k", "first"));
    EXPECT_FALSE(map.insert("k", "second"));
    ASSERT_NE(map.find("k"), nullptr);
    EXPECT_EQ(map.find("k")->second, "first");
    for (const wxString& key : Numbered(30))
        map.insert(key, key);
    EXPECT_EQ(map.size(), 31u);
    EXPECT_EQ(map.find("attr29")->second, "attr29");
    EXPECT_EQ(map.erase("k"), 1u);
    EXPECT_EQ(map.erase("k"), 0u);
    EXPECT_EQ(map.find("k"), nullptr);
    EXPECT_EQ(map.size(), 30u);
}
