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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>
#include <cwchar>

#include <wx/string.h>

#include "rpc/base/Export.h"

namespace ZorRpc {

// The one-at-a-time hash of wxStringHash, over the UTF-16 code units of the text.
ZORRPC_API std::uint32_t Wx28StringHash(const wxString& text);
ZORRPC_API std::uint32_t Wx28StringHash(const wchar_t* text);

// The bucket count that follows the given one.
ZORRPC_API std::size_t Wx28NextPrime(std::size_t buckets);

// The bucket count of a new table, and whether an insertion that brought the
// table to this many entries rebuilds it.
constexpr std::size_t WX28_INITIAL_BUCKETS = 7;
inline bool Wx28TableIsFull(std::size_t entries, std::size_t buckets)
{
    return static_cast<float>(entries) / static_cast<float>(buckets) >= 0.85f;
}

struct Wx28StringHasher {
    std::uint32_t operator()(const wxString& key) const { return Wx28StringHash(key); }
};

struct Wx28StringEqual {
    bool operator()(const wxString& a, const wxString& b) const { return a == b; }
};

// Keys that are wide C strings (names given as literals), compared by content.
struct Wx28CStringHasher {
    std::uint32_t operator()(const wchar_t* key) const { return Wx28StringHash(key); }
};

struct Wx28CStringEqual {
    bool operator()(const wchar_t* a, const wchar_t* b) const { return wcscmp(a, b) == 0; }
};

// 64-bit keys hash as their low 32 bits, as unsigned long did on Windows.
struct Wx28Int64Hasher {
    std::uint32_t operator()(long long key) const { return static_cast<std::uint32_t>(key); }
};

struct Wx28Int64Equal {
    bool operator()(long long a, long long b) const { return a == b; }
};

// The nodes live in one vector and link by index, so a table costs two
// allocations however many entries it holds. Like a vector, an insertion may
// move the entries: references to values do not survive an insertion.
template <typename Key, typename Value, typename Hasher, typename Equal>
class CWx28HashMap {
public:
    using value_type = std::pair<const Key, Value>;

private:
    static constexpr std::int32_t NONE = -1;

    struct Node {
        std::optional<value_type> entry;  // empty for an erased node awaiting reuse
        std::uint32_t hash;
        std::int32_t next;
    };

public:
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
        template <bool C = Const, std::enable_if_t<C, int> = 0>
        basic_iterator(const basic_iterator<false>& other) : m_map(other.m_map), m_bucket(other.m_bucket), m_node(other.m_node) {}

        reference operator*() const { return *m_map->m_nodes[static_cast<std::size_t>(m_node)].entry; }
        pointer operator->() const { return &**this; }
        basic_iterator& operator++()
        {
            m_node = m_map->m_nodes[static_cast<std::size_t>(m_node)].next;
            if (m_node == NONE)
                SkipEmpty(m_bucket + 1);
            return *this;
        }
        basic_iterator operator++(int)
        {
            basic_iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const basic_iterator& other) const { return m_node == other.m_node; }
        bool operator!=(const basic_iterator& other) const { return m_node != other.m_node; }

    private:
        friend class CWx28HashMap;
        template <bool> friend class basic_iterator;

        basic_iterator(Map* map, std::size_t bucket, std::int32_t node) : m_map(map), m_bucket(bucket), m_node(node) {}

        void SkipEmpty(std::size_t bucket)
        {
            m_node = NONE;
            for (m_bucket = bucket; m_bucket < m_map->m_buckets.size(); ++m_bucket) {
                if ((m_node = m_map->m_buckets[m_bucket]) != NONE)
                    return;
            }
        }

        Map* m_map = nullptr;
        std::size_t m_bucket = 0;
        std::int32_t m_node = NONE;
    };

    using iterator = basic_iterator<false>;
    using const_iterator = basic_iterator<true>;

    CWx28HashMap() : m_buckets(WX28_INITIAL_BUCKETS, NONE) {}
    // A table created with a size hint starts with the first prime above it.
    explicit CWx28HashMap(std::size_t bucketHint) : m_buckets(Wx28NextPrime(bucketHint), NONE) {}
    CWx28HashMap(const CWx28HashMap&) = default;
    CWx28HashMap(CWx28HashMap&&) = default;
    CWx28HashMap& operator=(CWx28HashMap&&) = default;
    // The stored keys are const: a copy is built and moved in. The copy keeps
    // the other's iteration order.
    CWx28HashMap& operator=(const CWx28HashMap& other)
    {
        if (this != &other)
            *this = CWx28HashMap(other);
        return *this;
    }

    iterator begin()
    {
        iterator it(this, 0, NONE);
        it.SkipEmpty(0);
        return it;
    }
    iterator end() { return iterator(this, m_buckets.size(), NONE); }
    const_iterator begin() const
    {
        const_iterator it(this, 0, NONE);
        it.SkipEmpty(0);
        return it;
    }
    const_iterator end() const { return const_iterator(this, m_buckets.size(), NONE); }

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    std::size_t bucket_count() const { return m_buckets.size(); }
    // Room for this many entries without moving them.
    void reserve(std::size_t entries) { m_nodes.reserve(entries); }

    iterator find(const Key& key) { return Find(key, Hasher()(key)); }
    const_iterator find(const Key& key) const { return const_cast<CWx28HashMap*>(this)->find(key); }
    bool contains(const Key& key) const { return find(key) != end(); }
    std::size_t count(const Key& key) const { return contains(key) ? 1 : 0; }

    // Inserts when the key is new; an existing entry is left unchanged.
    std::pair<iterator, bool> insert(const Key& key, Value value)
    {
        std::uint32_t hash = Hasher()(key);
        iterator found = Find(key, hash);
        if (found != end())
            return {found, false};
        std::int32_t node = NewNode(key, std::move(value), hash);
        Link(node);
        ++m_size;
        if (Wx28TableIsFull(m_size, m_buckets.size()))
            Grow();
        return {iterator(this, BucketOf(hash), node), true};
    }

    Value& operator[](const Key& key)
    {
        iterator found = find(key);
        if (found == end())
            found = insert(key, Value()).first;
        return found->second;
    }

    std::size_t erase(const Key& key)
    {
        std::uint32_t hash = Hasher()(key);
        std::int32_t* link = &m_buckets[BucketOf(hash)];
        while (*link != NONE) {
            Node& node = m_nodes[static_cast<std::size_t>(*link)];
            if (node.hash == hash && Equal()(node.entry->first, key)) {
                std::int32_t erased = *link;
                *link = node.next;
                node.entry.reset();
                m_free.push_back(erased);
                --m_size;
                return 1;
            }
            link = &node.next;
        }
        return 0;
    }

    void clear()
    {
        m_nodes.clear();
        m_free.clear();
        m_buckets.assign(WX28_INITIAL_BUCKETS, NONE);
        m_size = 0;
    }

private:
    std::size_t BucketOf(std::uint32_t hash) const { return hash % m_buckets.size(); }

    iterator Find(const Key& key, std::uint32_t hash)
    {
        std::size_t bucket = BucketOf(hash);
        for (std::int32_t n = m_buckets[bucket]; n != NONE; n = m_nodes[static_cast<std::size_t>(n)].next) {
            const Node& node = m_nodes[static_cast<std::size_t>(n)];
            if (node.hash == hash && Equal()(node.entry->first, key))
                return iterator(this, bucket, n);
        }
        return end();
    }

    std::int32_t NewNode(const Key& key, Value&& value, std::uint32_t hash)
    {
        if (!m_free.empty()) {
            std::int32_t reused = m_free.back();
            m_free.pop_back();
            Node& node = m_nodes[static_cast<std::size_t>(reused)];
            node.entry.emplace(key, std::move(value));
            node.hash = hash;
            return reused;
        }
        m_nodes.push_back(Node{value_type(key, std::move(value)), hash, NONE});
        return static_cast<std::int32_t>(m_nodes.size() - 1);
    }

    // Puts the node at the head of its bucket's chain.
    void Link(std::int32_t index)
    {
        Node& node = m_nodes[static_cast<std::size_t>(index)];
        std::int32_t& head = m_buckets[BucketOf(node.hash)];
        node.next = head;
        head = index;
    }

    void Grow()
    {
        std::vector<std::int32_t> old(Wx28NextPrime(m_buckets.size()), NONE);
        old.swap(m_buckets);
        for (std::int32_t head : old) {
            while (head != NONE) {
                std::int32_t next = m_nodes[static_cast<std::size_t>(head)].next;
                Link(head);
                head = next;
            }
        }
    }

    std::vector<Node> m_nodes;
    std::vector<std::int32_t> m_free;
    std::vector<std::int32_t> m_buckets;
    std::size_t m_size = 0;
};

// The same order for a map of a few dozen entries at most, such as a class's
// attribute registry: the entries live in one vector already in iteration
// order, so a map costs one allocation, iterating is a walk of the vector and
// a lookup scans it. An insertion goes to the head of its bucket's run; a
// rebuild visits the entries in order and puts each at the head of its new
// chain, which leaves each new bucket's run in reverse visiting order. Like a
// vector, an insertion may move the entries.
template <typename Key, typename Value, typename Hasher, typename Equal>
class CWx28SmallMap {
public:
    using value_type = std::pair<Key, Value>;

private:
    struct Node {
        value_type entry;
        std::uint32_t hash;
        std::uint32_t bucket;  // hash % buckets, kept to spare a division per comparison
    };

public:
    template <typename Entry, typename NodeIterator>
    class basic_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = CWx28SmallMap::value_type;
        using difference_type = std::ptrdiff_t;
        using reference = Entry&;
        using pointer = Entry*;

        explicit basic_iterator(NodeIterator it) : m_it(it) {}
        reference operator*() const { return m_it->entry; }
        pointer operator->() const { return &m_it->entry; }
        basic_iterator& operator++()
        {
            ++m_it;
            return *this;
        }
        bool operator==(const basic_iterator& other) const { return m_it == other.m_it; }
        bool operator!=(const basic_iterator& other) const { return m_it != other.m_it; }

    private:
        NodeIterator m_it;
    };
    using iterator = basic_iterator<value_type, typename std::vector<Node>::iterator>;
    using const_iterator = basic_iterator<const value_type, typename std::vector<Node>::const_iterator>;

    iterator begin() { return iterator(m_nodes.begin()); }
    iterator end() { return iterator(m_nodes.end()); }
    const_iterator begin() const { return const_iterator(m_nodes.begin()); }
    const_iterator end() const { return const_iterator(m_nodes.end()); }

    std::size_t size() const { return m_nodes.size(); }
    bool empty() const { return m_nodes.empty(); }
    std::size_t bucket_count() const { return m_buckets; }
    // The entry at this place in iteration order.
    const value_type& at(std::size_t index) const { return m_nodes[index].entry; }
    // Room for this many entries, taken at the first insertion.
    void reserve(std::size_t entries) { m_reserve = entries; }

    value_type* find(const Key& key)
    {
        std::size_t index = IndexOf(key, Hasher()(key));
        return index == m_nodes.size() ? nullptr : &m_nodes[index].entry;
    }
    const value_type* find(const Key& key) const { return const_cast<CWx28SmallMap*>(this)->find(key); }

    // Inserts when the key is new; an existing entry is left unchanged.
    bool insert(const Key& key, const Value& value)
    {
        std::uint32_t hash = Hasher()(key);
        if (IndexOf(key, hash) != m_nodes.size())
            return false;
        if (m_nodes.empty())
            m_nodes.reserve(m_reserve);
        auto bucket = static_cast<std::uint32_t>(hash % m_buckets);
        auto head = m_nodes.begin();
        while (head != m_nodes.end() && head->bucket < bucket)
            ++head;
        m_nodes.insert(head, Node{value_type(key, value), hash, bucket});
        if (Wx28TableIsFull(m_nodes.size(), m_buckets))
            Rebuild();
        return true;
    }

    std::size_t erase(const Key& key)
    {
        std::size_t index = IndexOf(key, Hasher()(key));
        if (index == m_nodes.size())
            return 0;
        m_nodes.erase(m_nodes.begin() + static_cast<std::ptrdiff_t>(index));
        return 1;
    }

private:
    std::size_t IndexOf(const Key& key, std::uint32_t hash) const
    {
        std::size_t index = 0;
        while (index < m_nodes.size() && !(m_nodes[index].hash == hash && Equal()(m_nodes[index].entry.first, key)))
            ++index;
        return index;
    }

    // Reversed, then sorted stably by the new bucket (in place: the maps are small).
    void Rebuild()
    {
        m_buckets = Wx28NextPrime(m_buckets);
        std::reverse(m_nodes.begin(), m_nodes.end());
        for (Node& node : m_nodes)
            node.bucket = static_cast<std::uint32_t>(node.hash % m_buckets);
        for (std::size_t i = 1; i < m_nodes.size(); ++i) {
            Node moved = std::move(m_nodes[i]);
            std::size_t j = i;
            for (; j > 0 && m_nodes[j - 1].bucket > moved.bucket; --j)
                m_nodes[j] = std::move(m_nodes[j - 1]);
            m_nodes[j] = std::move(moved);
        }
    }

    std::vector<Node> m_nodes;
    std::size_t m_buckets = WX28_INITIAL_BUCKETS;
    std::size_t m_reserve = 0;
};

// A set is a map without values.
struct CEmptyValue {};

template <typename Key, typename Hasher, typename Equal>
class CWx28HashSet {
    using Map = CWx28HashMap<Key, CEmptyValue, Hasher, Equal>;

public:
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

    CWx28HashSet() = default;
    explicit CWx28HashSet(std::size_t bucketHint) : m_map(bucketHint) {}

    const_iterator begin() const { return const_iterator(m_map.begin()); }
    const_iterator end() const { return const_iterator(m_map.end()); }
    std::size_t size() const { return m_map.size(); }
    bool empty() const { return m_map.empty(); }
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
