// Hash containers that iterate in the order of the wxWidgets 2.8 hash map.
//
// That order shows in written XML (attribute order) and in SQL column order, so
// it is reproduced exactly: a new table has 7 buckets; an entry goes to the head
// of its bucket's chain; an insertion that brings entries/buckets to 0.85 or more
// rebuilds the table with the next prime of the table below, moving the entries
// bucket by bucket from bucket 0, each chain from its head, each to the head of
// its new chain; iteration runs over the buckets upwards, each chain from its
// head. Hashes are computed in 32-bit unsigned arithmetic whatever the width of
// the platform's long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include <wx/string.h>

#include "rpc/Export.h"

namespace ZorRpc {

// The one-at-a-time hash of wxStringHash, over the UTF-16 code units of the text.
ZORRPC_API std::uint32_t Wx28StringHash(const wxString& text);

// The bucket count that follows the given one.
ZORRPC_API std::size_t Wx28NextPrime(std::size_t buckets);

// The hash and equality functors are default-constructed at each use, as in Hasher()(key), so they
// must hold no state.
struct Wx28StringHasher {
    std::uint32_t operator()(const wxString& key) const { return Wx28StringHash(key); }
};

struct Wx28StringEqual {
    bool operator()(const wxString& a, const wxString& b) const { return a == b; }
};

// 64-bit keys hash as their low 32 bits, as unsigned long did on Windows.
struct Wx28Int64Hasher {
    std::uint32_t operator()(long long key) const { return static_cast<std::uint32_t>(key); }
};

struct Wx28Int64Equal {
    bool operator()(long long a, long long b) const { return a == b; }
};

// Owns its nodes: each is allocated with new on insertion and deleted by erase, clear or the
// destructor. Each chain is singly linked and ends in null.
template <typename Key, typename Value, typename Hasher, typename Equal>
class CWx28HashMap {
    struct Node {
        std::pair<const Key, Value> entry;
        Node* next;
    };

public:
    using value_type = std::pair<const Key, Value>;

    // Holds the map, the current bucket and the current node; a null node marks the end, and Const
    // gives const access to the map and its entries.
    template <bool Const>
    class basic_iterator {
        using Map = std::conditional_t<Const, const CWx28HashMap, CWx28HashMap>;

    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = CWx28HashMap::value_type;
        using difference_type = std::ptrdiff_t;
        using reference = std::conditional_t<Const, const value_type&, value_type&>;
        using pointer = std::conditional_t<Const, const value_type*, value_type*>;

        basic_iterator() = default;
        basic_iterator(Map* map, std::size_t bucket, Node* node) : m_map(map), m_bucket(bucket), m_node(node) {}
        // Lets an iterator convert to a const_iterator but not back; it is enabled only when Const
        // is true.
        template <bool C = Const, std::enable_if_t<C, int> = 0>
        basic_iterator(const basic_iterator<false>& other) : m_map(other.m_map), m_bucket(other.m_bucket), m_node(other.m_node) {}

        reference operator*() const { return m_node->entry; }
        pointer operator->() const { return &m_node->entry; }
        // Follows the chain, and when the chain ends moves on to the first non-empty bucket above
        // the current one.
        basic_iterator& operator++()
        {
            m_node = m_node->next;
            if (!m_node)
                SkipEmpty(m_bucket + 1);
            return *this;
        }
        basic_iterator operator++(int)
        {
            basic_iterator old = *this;
            ++*this;
            return old;
        }
        // Compares nodes only, so every iterator past the last entry equals end(), whatever bucket
        // it records.
        bool operator==(const basic_iterator& other) const { return m_node == other.m_node; }
        bool operator!=(const basic_iterator& other) const { return m_node != other.m_node; }

    private:
        friend class CWx28HashMap;
        template <bool> friend class basic_iterator;

        // Leaves m_node at the head of the first non-empty bucket from the given index. When no
        // such bucket is left, m_node stays null and m_bucket ends at the bucket count.
        void SkipEmpty(std::size_t bucket)
        {
            m_node = nullptr;
            for (m_bucket = bucket; m_bucket < m_map->m_buckets.size(); ++m_bucket) {
                if ((m_node = m_map->m_buckets[m_bucket]) != nullptr)
                    return;
            }
        }

        Map* m_map = nullptr;
        std::size_t m_bucket = 0;
        Node* m_node = nullptr;
    };

    using iterator = basic_iterator<false>;
    using const_iterator = basic_iterator<true>;

    CWx28HashMap() : m_buckets(INITIAL_BUCKETS, nullptr) {}
    // Starts from a new 7-bucket table and re-inserts each entry, so the copy's bucket count comes
    // from its own growth.
    CWx28HashMap(const CWx28HashMap& other) : CWx28HashMap() { CopyEntries(other); }
    // The source is left as an empty 7-bucket table rather than with no buckets, since BucketOf
    // divides by the bucket count.
    CWx28HashMap(CWx28HashMap&& other) noexcept : m_buckets(std::move(other.m_buckets)), m_size(other.m_size)
    {
        other.m_buckets.assign(INITIAL_BUCKETS, nullptr);
        other.m_size = 0;
    }
    CWx28HashMap& operator=(const CWx28HashMap& other)
    {
        if (this != &other) {
            clear();
            CopyEntries(other);
        }
        return *this;
    }
    // Clears this table and then swaps, so the source ends empty, holding this table's old bucket
    // vector, which may be larger than 7.
    CWx28HashMap& operator=(CWx28HashMap&& other) noexcept
    {
        if (this != &other) {
            clear();
            std::swap(m_buckets, other.m_buckets);
            std::swap(m_size, other.m_size);
        }
        return *this;
    }
    ~CWx28HashMap() { clear(); }

    // Starts at bucket 0 and skips empty buckets; on an empty map the result equals end().
    iterator begin()
    {
        iterator it(this, 0, nullptr);
        it.SkipEmpty(0);
        return it;
    }
    iterator end() { return iterator(this, m_buckets.size(), nullptr); }
    const_iterator begin() const
    {
        const_iterator it(this, 0, nullptr);
        it.SkipEmpty(0);
        return it;
    }
    const_iterator end() const { return const_iterator(this, m_buckets.size(), nullptr); }

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    std::size_t bucket_count() const { return m_buckets.size(); }

    // Hashes once to pick the bucket and compares keys along that chain only; the iterator records
    // the bucket so that ++ can continue from it.
    iterator find(const Key& key)
    {
        std::size_t bucket = BucketOf(key);
        for (Node* n = m_buckets[bucket]; n; n = n->next) {
            if (Equal()(n->entry.first, key))
                return iterator(this, bucket, n);
        }
        return end();
    }
    // The non-const find does not modify the map, so the const version reuses it through
    // const_cast and converts the iterator it returns.
    const_iterator find(const Key& key) const { return const_cast<CWx28HashMap*>(this)->find(key); }
    bool contains(const Key& key) const { return find(key) != end(); }
    std::size_t count(const Key& key) const { return contains(key) ? 1 : 0; }

    // Inserts when the key is new; an existing entry is left unchanged.
    std::pair<iterator, bool> insert(const Key& key, Value value)
    {
        iterator found = find(key);
        if (found != end())
            return {found, false};
        std::size_t bucket = BucketOf(key);
        // The new node becomes the head of its bucket's chain and points at the old head.
        Node* node = new Node{{key, std::move(value)}, m_buckets[bucket]};
        m_buckets[bucket] = node;
        ++m_size;
        // Example: with 7 buckets the 6th entry gives 6/7 ≈ 0.857 and grows the table to 13. With
        // 13 buckets the 11th entry gives about 0.846 and stays, while the 12th gives about 0.92
        // and grows the table to 29.
        if (static_cast<float>(m_size) / static_cast<float>(m_buckets.size()) >= 0.85f) {
            Grow();
            // After Grow the node lies in a different bucket, so it is looked up again to build an
            // iterator with the right bucket.
            return {find(key), true};
        }
        return {iterator(this, bucket, node), true};
    }

    // A missing key gets a default-constructed value, so Value must be default-constructible.
    Value& operator[](const Key& key)
    {
        iterator found = find(key);
        if (found == end())
            found = insert(key, Value()).first;
        return found->second;
    }

    std::size_t erase(const Key& key)
    {
        // link points at whichever pointer leads to the current node, the bucket head or the
        // previous node's next. Unlinking therefore works the same for a head node as for a node
        // further along the chain.
        Node** link = &m_buckets[BucketOf(key)];
        for (Node* n = *link; n; link = &n->next, n = n->next) {
            if (Equal()(n->entry.first, key)) {
                *link = n->next;
                delete n;
                --m_size;
                return 1;
            }
        }
        return 0;
    }

    // Deletes every node but keeps the bucket vector at its current size, so a cleared table keeps
    // any bucket count it has grown to.
    void clear()
    {
        for (Node*& head : m_buckets) {
            while (head) {
                Node* next = head->next;
                delete head;
                head = next;
            }
        }
        m_size = 0;
    }

private:
    static constexpr std::size_t INITIAL_BUCKETS = 7;

    // Reduces the 32-bit hash modulo the bucket count, which therefore must never be zero.
    std::size_t BucketOf(const Key& key) const { return Hasher()(key) % m_buckets.size(); }

    // Relinks the existing nodes into the larger table without reallocating them. Each moved node
    // goes to the head of its new chain, so nodes that share a new bucket end up in reverse
    // visiting order.
    void Grow()
    {
        // The vector named old is built at the new size and then swapped. After the swap it holds
        // the previous heads, while m_buckets holds the new, empty table.
        std::vector<Node*> old(Wx28NextPrime(m_buckets.size()), nullptr);
        old.swap(m_buckets);
        for (Node* head : old) {
            while (head) {
                Node* next = head->next;
                std::size_t bucket = BucketOf(head->entry.first);
                head->next = m_buckets[bucket];
                m_buckets[bucket] = head;
                head = next;
            }
        }
    }

    // Copies in iteration order, which is what the original's copy did too.
    void CopyEntries(const CWx28HashMap& other)
    {
        // Going through insert applies the same load check and growth as any other insertion.
        for (const value_type& entry : other)
            insert(entry.first, entry.second);
    }

    // One chain head per bucket, null for an empty bucket; every constructor and assignment leaves
    // at least 7 buckets.
    std::vector<Node*> m_buckets;
    // The entry count, kept in step by insert, erase and clear, and read by the load check.
    std::size_t m_size = 0;
};

// A set is a map without values.
struct CEmptyValue {};

// Stores each key with an empty value in a CWx28HashMap, so the set has the same iteration order
// and growth as the map.
template <typename Key, typename Hasher, typename Equal>
class CWx28HashSet {
    using Map = CWx28HashMap<Key, CEmptyValue, Hasher, Equal>;

public:
    // A read-only iterator that yields each entry's key.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Key;
        using difference_type = std::ptrdiff_t;
        using reference = const Key&;
        using pointer = const Key*;

        const_iterator() = default;
        explicit const_iterator(typename Map::const_iterator it) : m_it(it) {}
        reference operator*() const { return m_it->first; }
        pointer operator->() const { return &m_it->first; }
        const_iterator& operator++()
        {
            ++m_it;
            return *this;
        }
        bool operator==(const const_iterator& o) const { return m_it == o.m_it; }
        bool operator!=(const const_iterator& o) const { return m_it != o.m_it; }

    private:
        typename Map::const_iterator m_it;
    };
    using iterator = const_iterator;

    const_iterator begin() const { return const_iterator(m_map.begin()); }
    const_iterator end() const { return const_iterator(m_map.end()); }
    std::size_t size() const { return m_map.size(); }
    bool empty() const { return m_map.empty(); }
    // True only when the key was not already present.
    bool insert(const Key& key) { return m_map.insert(key, CEmptyValue()).second; }
    bool contains(const Key& key) const { return m_map.contains(key); }
    std::size_t count(const Key& key) const { return m_map.count(key); }
    const_iterator find(const Key& key) const { return const_iterator(m_map.find(key)); }
    std::size_t erase(const Key& key) { return m_map.erase(key); }
    void clear() { m_map.clear(); }

private:
    Map m_map;
};

using WxStringSet = CWx28HashSet<wxString, Wx28StringHasher, Wx28StringEqual>;
using Int64Set = CWx28HashSet<long long, Wx28Int64Hasher, Wx28Int64Equal>;
using MapStringToString = CWx28HashMap<wxString, wxString, Wx28StringHasher, Wx28StringEqual>;
using MapStringToInt64Set = CWx28HashMap<wxString, Int64Set, Wx28StringHasher, Wx28StringEqual>;

} // namespace ZorRpc
