/*
 * Keeps a sorted map from byte-string keys to 32-bit values as a B-tree in one file. The root node
 * lives in the file header, held in memory while the file is open; other nodes pass through one
 * pool of buffers shared by the open files of the process. Lookups, changes and walks work on one
 * recorded path from the root down, so a file has a single position at a time. Changed nodes wait
 * in the pool until a flush, a close or the reuse of their buffer. The pool has no lock, so calls
 * must not overlap, even on different files.
 */
#include "cache/RecordFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

namespace tarvello
{

namespace
{

constexpr int32_t NodeSize = RecordFile::NodeSize;
constexpr int32_t HeaderSize = RecordFile::HeaderSize;
constexpr int32_t AreaSize = RecordFile::EntryAreaSize;
constexpr int32_t AreaOffset = RecordFile::EntryAreaOffset;
constexpr int32_t MaxKey = RecordFile::MaxKeyLength;
constexpr int PoolSize = RecordFile::PoolSize;
// An entry is a 4-byte child offset, a 4-byte value, the key and its NUL, so a key of 1023 bytes
// takes 1032.
constexpr int32_t MaxEntrySize = MaxKey + 9;
// Stands in the leftmost-child field of a freed node. It differs from the -1 of a leaf and from
// any child offset, since those begin at HeaderSize.
constexpr int32_t FreedMark = -2;
// The header is the root's node image followed by these two numbers: the first freed node (-1 for
// none) and the count of levels.
constexpr int32_t FreeHeadOffset = NodeSize;
constexpr int32_t LevelCountOffset = NodeSize + 4;

// Numbers are little-endian in the file whatever the machine: the bytes FE FF FF FF read as -2.
int32_t read32(const uint8_t* p)
{
    const uint32_t v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    return static_cast<int32_t>(v);
}

void write32(uint8_t* p, int32_t value)
{
    const auto v = static_cast<uint32_t>(value);
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Node field access. `img` is always a whole 7168-byte node image.
int32_t ownOffset(const uint8_t* img)
{
    return read32(img);
}
int32_t usedOf(const uint8_t* img)
{
    return read32(img + 4);
}
int32_t leftmostOf(const uint8_t* img)
{
    return read32(img + 8);
}
void setOwnOffset(uint8_t* img, int32_t v)
{
    write32(img, v);
}
void setUsed(uint8_t* img, int32_t v)
{
    write32(img + 4, v);
}
void setLeftmost(uint8_t* img, int32_t v)
{
    write32(img + 8, v);
}
uint8_t* areaOf(uint8_t* img)
{
    return img + AreaOffset;
}
const uint8_t* areaOf(const uint8_t* img)
{
    return img + AreaOffset;
}

// End of the entry beginning at pos, never past `used` and always past pos when pos < used, so
// that walks over a node always end even if a position is stale.
int32_t entryEnd(const uint8_t* img, int32_t pos)
{
    const int32_t used = usedOf(img);
    // Nine bytes are the smallest entry, one with an empty key. Fewer than that before the end
    // count as one last piece, so the caller's loop stops.
    if (pos < 0 || pos + 9 > used)
    {
        return used;
    }
    const uint8_t* area = areaOf(img);
    const void* nul = std::memchr(area + pos + 8, 0, size_t(used - pos - 8));
    if (nul == nullptr)
    {
        return used;
    }
    // With the key "abc" at position 0 the NUL stands at 11 and the next entry begins at 12, which
    // is the key length plus 9.
    return int32_t(static_cast<const uint8_t*>(nul) - area) + 1;
}

int32_t childAt(const uint8_t* img, int32_t pos)
{
    return read32(areaOf(img) + pos);
}
int32_t valueAt(const uint8_t* img, int32_t pos)
{
    return read32(areaOf(img) + pos + 4);
}
const char* keyAt(const uint8_t* img, int32_t pos)
{
    return reinterpret_cast<const char*>(areaOf(img) + pos + 8);
}

// The entry before pos (pos may be `used`), -1 when there is none.
int32_t previousEntry(const uint8_t* img, int32_t pos)
{
    const int32_t used = usedOf(img);
    int32_t last = -1;
    // Entries vary in length and have no link backwards, so the one before pos is found by walking
    // from the start of the node.
    for (int32_t p = 0; p < used && p < pos; p = entryEnd(img, p))
    {
        last = p;
    }
    return last;
}

int32_t lastEntry(const uint8_t* img)
{
    return previousEntry(img, usedOf(img));
}

// Compares a NUL-terminated node key with a search key holding no NUL, as unsigned bytes.
int compareKey(const char* nodeKey, std::string_view key)
{
    for (size_t i = 0;; ++i)
    {
        const auto c = static_cast<unsigned char>(nodeKey[i]);
        if (i == key.size())
        {
            // The search key has ended: the node key is equal when it ends here too, otherwise it
            // is longer and sorts after. As the search key holds no NUL, the loop ends at the node
            // key's NUL at the latest.
            return c == 0 ? 0 : 1;
        }
        const auto d = static_cast<unsigned char>(key[i]);
        if (c != d)
        {
            return c < d ? -1 : 1;
        }
    }
}

// The entry at pos against key, and where the next entry begins: one pass over the node's key
// for its end and one vectorised comparison, instead of a byte-by-byte comparison followed by a
// second walk for the end (descents cost little else: the look-ahead asks the index about every
// link of every page). The same order as compareKey; at an entry that does not end inside the
// node, next is `used`.
int compareEntry(const uint8_t* img, int32_t pos, int32_t used, std::string_view key, int32_t& next)
{
    const uint8_t* area = areaOf(img);
    const char* nodeKey = keyAt(img, pos);
    if (pos + 9 > used)
    {
        next = used;
        return compareKey(nodeKey, key);
    }
    const void* nul = std::memchr(area + pos + 8, 0, size_t(used - pos - 8));
    if (nul == nullptr)
    {
        next = used;
        return compareKey(nodeKey, key);
    }
    next = int32_t(static_cast<const uint8_t*>(nul) - area) + 1;
    const auto length = size_t(static_cast<const char*>(nul) - nodeKey);
    const int order = std::memcmp(nodeKey, key.data(), std::min(length, key.size()));
    if (order != 0)
    {
        return order < 0 ? -1 : 1;
    }
    // The common part is equal, so the shorter key comes first: node key "ab" against "abc" gives
    // -1.
    return length == key.size() ? 0 : (length < key.size() ? -1 : 1);
}

// A node read from outside must parse: `used` in range, entries that end inside it with a key of
// at most 1023 bytes, and children that agree with the node's kind (all -1 in a leaf, none -1 or
// -2 in an inner node). Offsets themselves are checked when they are followed.
bool nodeIsSane(const uint8_t* img)
{
    const int32_t used = usedOf(img);
    const int32_t leftmost = leftmostOf(img);
    if (used < 0 || used > AreaSize)
    {
        return false;
    }
    // The leftmost child alone tells the node's kind. The mark of a freed node is below
    // HeaderSize, so the next check rejects such a node as part of the tree.
    const bool leaf = leftmost == -1;
    if (!leaf && leftmost < HeaderSize)
    {
        return false;
    }
    const uint8_t* area = areaOf(img);
    int32_t p = 0;
    while (p < used)
    {
        if (used - p < 9)
        {
            return false;
        }
        // The NUL must come within the longest key allowed and before the used end, which also
        // guarantees that the entry fits an Entry buffer.
        const size_t span = size_t(std::min(used - p - 8, MaxKey + 1));
        const void* nul = std::memchr(area + p + 8, 0, span);
        if (nul == nullptr)
        {
            return false;
        }
        const int32_t child = read32(area + p);
        if (leaf ? child != -1 : child < HeaderSize)
        {
            return false;
        }
        p = int32_t(static_cast<const uint8_t*>(nul) - area) + 1;
    }
    return true;
}

// A NUL inside a key would cut it short in the node, and a longer key would overrun Entry's
// buffer. The empty key is valid.
bool validKey(std::string_view key)
{
    return key.size() <= size_t(MaxKey) && key.find('\0') == std::string_view::npos;
}

// One entry held outside any node.
struct Entry
{
    int32_t size = 0;
    uint8_t bytes[MaxEntrySize];

    // Copies without a length check, so the key must have passed validKey.
    static Entry make(int32_t child, int32_t value, std::string_view key)
    {
        Entry e;
        write32(e.bytes, child);
        write32(e.bytes + 4, value);
        std::memcpy(e.bytes + 8, key.data(), key.size());
        e.bytes[8 + key.size()] = 0;
        e.size = int32_t(key.size()) + 9;
        return e;
    }
    static Entry from(const uint8_t* img, int32_t pos)
    {
        Entry e;
        e.size = std::min(entryEnd(img, pos) - pos, MaxEntrySize);
        std::memcpy(e.bytes, areaOf(img) + pos, size_t(e.size));
        return e;
    }
    int32_t child() const { return read32(bytes); }
    void setChild(int32_t c) { write32(bytes, c); }
    // The view points into this entry and ends with it; the 9 taken off are child, value and NUL.
    std::string_view key() const { return {reinterpret_cast<const char*>(bytes + 8), size_t(size - 9)}; }
};

// Opens a gap at off and copies bytes in; false when they do not fit.
bool insertBytes(uint8_t* img, int32_t off, const uint8_t* bytes, int32_t n)
{
    const int32_t used = usedOf(img);
    if (off < 0 || off > used || n < 0 || used + n > AreaSize)
    {
        return false;
    }
    uint8_t* area = areaOf(img);
    // With used 30, off 12 and n 10, the 18 bytes behind the gap move to 22 and used becomes 40.
    // An off equal to used appends.
    std::memmove(area + off + n, area + off, size_t(used - off));
    std::memcpy(area + off, bytes, size_t(n));
    setUsed(img, used + n);
    return true;
}

// Closes the gap of n bytes at off; the freed tail is zeroed so no removed key lingers on disk.
void cutBytes(uint8_t* img, int32_t off, int32_t n)
{
    const int32_t used = usedOf(img);
    // A range that does not lie inside the used part leaves the node as it is.
    if (off < 0 || n <= 0 || off + n > used)
    {
        return;
    }
    uint8_t* area = areaOf(img);
    std::memmove(area + off, area + off + n, size_t(used - off - n));
    std::memset(area + used - n, 0, size_t(n));
    setUsed(img, used - n);
}

// One slot of the pool. The offset counts only while owner is set; the same offset may be cached
// for several files at once, so a slot is matched on both.
struct PoolBuffer
{
    const void* owner = nullptr; // the RecordFile::Impl whose node this is
    int32_t offset = -1;
    bool changed = false;
    bool checked = false; // the image passed nodeIsSane since it was read (our edits keep it so)
    int pins = 0;         // held by a running operation: never taken for another node
    uint8_t image[NodeSize];
};

struct NodePool
{
    PoolBuffer buffers[PoolSize];
    // Starting at the last slot makes the first search for a buffer begin at slot 0.
    int lastUsed = PoolSize - 1;
};

// Built at the first call and shared by every RecordFile, so work on one file can push out the
// nodes of another.
NodePool& nodePool()
{
    static NodePool pool;
    return pool;
}

} // namespace

struct RecordFile::Impl
{
    // One level of the path. pos is -1 in front of the first entry, where the way down is the
    // leftmost child; otherwise it is the offset of the entry that matched or whose child was
    // followed, or the used size when the position is past the last entry.
    struct Step
    {
        int32_t node = 0; // 0 is the root (no other node can lie at offset 0)
        int32_t pos = -1;
    };

    // A null img means that the node could not be had. The pointer leads into the pool and goes
    // stale once the buffer is taken for another node, so code that fetches further nodes while
    // using it must hold a Pin.
    struct NodeRef
    {
        uint8_t* img = nullptr;
        PoolBuffer* buf = nullptr; // null for the root
    };

    // Keeps a buffer from being taken while an operation holds it.
    struct Pin
    {
        PoolBuffer* buf;
        explicit Pin(const NodeRef& ref) : buf(ref.buf)
        {
            if (buf != nullptr)
            {
                ++buf->pins;
            }
        }
        ~Pin()
        {
            if (buf != nullptr)
            {
                --buf->pins;
            }
        }
        Pin(const Pin&) = delete;
        Pin& operator=(const Pin&) = delete;
    };

    std::FILE* file = nullptr;
    std::string path;
    int64_t fileLength = 0;
    bool headerChanged = false;
    bool usable = false; // the header was read whole and its root parses
    // Stays set until the file is opened again. It ends an iteration but does not by itself refuse
    // lookups or changes; usable decides that.
    bool damaged = false;
    uint8_t header[HeaderSize] = {};
    // The path of the last descent or walk, valid from 0 to level. A split, merge or rotation can
    // make it stale, after which it has to be built again by a descent.
    Step steps[MaxLevels];
    int level = 0;
    // The level nearest the root at which the last descent met its key; it means something only
    // when that descent found the key.
    int foundLevel = 0;
    bool backwards = false;
    bool iterationStopped = false;
    bool haveLastKey = false;
    // The key nextEntry gave last, against which it checks the order of the next one.
    std::string lastKey;

    // Releasing the Impl is what closes the file, with pending changes written first.
    ~Impl() { closeFile(); }

    uint8_t* root() { return header; }
    int32_t freeHead() const { return read32(header + FreeHeadOffset); }
    void setFreeHead(int32_t v)
    {
        write32(header + FreeHeadOffset, v);
        headerChanged = true;
    }
    // Keeps the recorded count in step with the tree. Descents do not read it: they bound their
    // depth by MaxLevels.
    void addLevels(int32_t delta)
    {
        write32(header + LevelCountOffset, read32(header + LevelCountOffset) + delta);
        headerChanged = true;
    }

    // Returns false so that a failing bool function can flag and return in one statement.
    bool markDamaged()
    {
        damaged = true;
        return false;
    }

    // ---- raw file access ----

    bool readAt(int64_t offset, uint8_t* out, size_t n)
    {
        if (std::fseek(file, long(offset), SEEK_SET) != 0)
        {
            return false;
        }
        // A short read counts as a failure, although part of the buffer may already have been
        // overwritten.
        return std::fread(out, 1, n, file) == n;
    }

    void writeAt(int64_t offset, const uint8_t* bytes, size_t n)
    {
        // Write errors after a successful open leave the operation's result as computed in memory.
        if (std::fseek(file, long(offset), SEEK_SET) == 0 && std::fwrite(bytes, 1, n, file) == n)
        {
            fileLength = std::max(fileLength, offset + int64_t(n));
        }
    }

    bool nodeOffsetInFile(int32_t offset) const
    {
        // Nodes lie back to back behind the header, so an offset is valid only at a whole number
        // of nodes from HeaderSize and with the complete node inside the file.
        return offset >= HeaderSize && (offset - HeaderSize) % NodeSize == 0 &&
               int64_t(offset) + NodeSize <= fileLength;
    }

    // ---- node cache ----

    PoolBuffer* findBuffer(int32_t offset)
    {
        NodePool& pool = nodePool();
        for (int i = 0; i < PoolSize; ++i)
        {
            PoolBuffer& b = pool.buffers[i];
            if (b.owner == this && b.offset == offset)
            {
                // A hit moves the starting point of takeBuffer, which makes the buffer just used
                // the last one it would consider.
                pool.lastUsed = i;
                return &b;
            }
        }
        return nullptr;
    }

    // The buffer after the one used last that no running operation holds, written back first when
    // it holds a change.
    static PoolBuffer* takeBuffer()
    {
        NodePool& pool = nodePool();
        for (int k = 1; k <= PoolSize; ++k)
        {
            const int i = (pool.lastUsed + k) % PoolSize;
            PoolBuffer& b = pool.buffers[i];
            if (b.pins != 0)
            {
                continue;
            }
            if (b.owner != nullptr && b.changed)
            {
                // The change may belong to another open file, so it is written through its owner
                // and not through the file that needs the buffer.
                static_cast<Impl*>(const_cast<void*>(b.owner))->writeAt(b.offset, b.image, NodeSize);
            }
            b.owner = nullptr;
            b.changed = false;
            b.checked = false;
            pool.lastUsed = i;
            return &b;
        }
        // Every buffer is pinned. Callers treat this as a failed load, so an operation must keep
        // its pins few.
        return nullptr;
    }

    // Reads a node into the cache without judging its content.
    PoolBuffer* loadRaw(int32_t offset)
    {
        if (PoolBuffer* b = findBuffer(offset))
        {
            return b;
        }
        if (!nodeOffsetInFile(offset))
        {
            return nullptr;
        }
        PoolBuffer* b = takeBuffer();
        if (b == nullptr || !readAt(offset, b->image, NodeSize))
        {
            return nullptr;
        }
        // The buffer gets its owner only after a complete read; a failed read leaves it ownerless,
        // and its partial bytes can never be found as a node.
        b->owner = this;
        b->offset = offset;
        return b;
    }

    // A tree node: the root, or a node of the file that parses.
    NodeRef fetch(int32_t offset)
    {
        if (offset == 0)
        {
            return {root(), nullptr};
        }
        PoolBuffer* b = loadRaw(offset);
        if (b == nullptr)
        {
            markDamaged();
            return {};
        }
        // The parse check runs once per load and not at every visit. Code that edits an image has
        // to keep it parsing, because it is not checked again while it stays cached.
        if (!b->checked)
        {
            if (!nodeIsSane(b->image))
            {
                markDamaged();
                return {};
            }
            b->checked = true;
        }
        return {b->image, b};
    }

    // Must follow each edit of a node's bytes; without the mark the edit would be lost when the
    // buffer is reused. The root has no buffer and is marked through the header.
    void touch(const NodeRef& ref)
    {
        if (ref.buf != nullptr)
        {
            ref.buf->changed = true;
        }
        else
        {
            headerChanged = true;
        }
    }

    // Takes a pool node only, as the root has no buffer to name its offset.
    void writeNow(const NodeRef& ref)
    {
        writeAt(ref.buf->offset, ref.img, NodeSize);
        ref.buf->changed = false;
    }

    // The offset for a new node: the newest freed node, else the end of the file. -1 when the file
    // cannot grow any more.
    int32_t allocate()
    {
        const int32_t head = freeHead();
        if (head != -1)
        {
            PoolBuffer* b = loadRaw(head);
            // A freed node keeps the offset of the next freed one in its own-offset field, so
            // taking the head means moving that number into the header.
            if (b != nullptr && leftmostOf(b->image) == FreedMark)
            {
                b->checked = false;
                setFreeHead(ownOffset(b->image));
                return head;
            }
            // A free list that leads nowhere sound is dropped: the file grows instead.
            markDamaged();
            setFreeHead(-1);
        }
        int64_t end = std::max<int64_t>(fileLength, HeaderSize);
        // Rounds up to a node boundary, past a broken tail: a file that ends 100 bytes behind the
        // header gives the next node at HeaderSize + 7168.
        end = HeaderSize + (end - HeaderSize + NodeSize - 1) / NodeSize * NodeSize;
        // Child links are signed 32-bit numbers, so no node may end beyond their range.
        if (end + NodeSize > std::numeric_limits<int32_t>::max())
        {
            return -1;
        }
        fileLength = end + NodeSize; // claimed now; written by the caller at once
        return int32_t(end);
    }

    // An empty leaf image at offset, in a cache buffer.
    NodeRef makeNode(int32_t offset)
    {
        // The offset may still be cached, for instance because allocate has just read it from the
        // free list. Its buffer is used again, since two buffers for one offset would hold rival
        // versions of the node.
        PoolBuffer* b = findBuffer(offset);
        if (b == nullptr)
        {
            b = takeBuffer();
            if (b == nullptr)
            {
                return {};
            }
        }
        std::memset(b->image, 0, NodeSize);
        setOwnOffset(b->image, offset);
        setLeftmost(b->image, -1);
        b->owner = this;
        b->offset = offset;
        b->checked = true;
        b->changed = true;
        return {b->image, b};
    }

    // Puts the node at the front of the free list. The image is cleared so that its keys leave the
    // file, and it is written before the header starts to name it. Nothing in the tree may still
    // link to it, as fetch would report the freed mark as damage.
    void freeNode(const NodeRef& ref)
    {
        const int32_t offset = ref.buf->offset;
        std::memset(ref.img, 0, NodeSize);
        setOwnOffset(ref.img, freeHead());
        setLeftmost(ref.img, FreedMark);
        ref.buf->checked = false;
        writeNow(ref);
        setFreeHead(offset);
    }

    void flush()
    {
        if (file == nullptr)
        {
            return;
        }
        // The root travels with the header, so a change to either writes both.
        if (headerChanged)
        {
            writeAt(0, header, HeaderSize);
            headerChanged = false;
        }
        for (PoolBuffer& b : nodePool().buffers)
        {
            if (b.owner == this && b.changed)
            {
                writeAt(b.offset, b.image, NodeSize);
                b.changed = false;
            }
        }
        std::fflush(file);
    }

    void closeFile()
    {
        if (file == nullptr)
        {
            return;
        }
        flush();
        // The pool outlives this object. A buffer left with its owner set could be taken for a
        // node of a later Impl that happens to get the same address.
        for (PoolBuffer& b : nodePool().buffers)
        {
            if (b.owner == this)
            {
                b.owner = nullptr;
                b.changed = false;
                b.checked = false;
            }
        }
        std::fclose(file);
        file = nullptr;
    }

    // ---- tree walks ----

    bool onPath(int32_t offset, int upTo) const
    {
        for (int i = 0; i <= upTo; ++i)
        {
            if (steps[i].node == offset)
            {
                return true;
            }
        }
        return false;
    }

    // A child may be followed from level lv when the tree stays within 8 levels and the child is
    // not already on the path.
    bool mayEnter(int32_t child, int lv)
    {
        // Levels count from 0, so with 8 levels nothing may be entered from level 7.
        if (lv + 1 >= MaxLevels || onPath(child, lv))
        {
            return markDamaged();
        }
        return true;
    }

    // Fills the path from the root. Lookup mode stops at the first match; toLeaf mode goes on
    // through the matching entry's child so that the path ends in a leaf. 1 found, 0 absent,
    // -1 damage.
    int descend(std::string_view key, bool toLeaf)
    {
        int lv = 0;
        int32_t offset = 0;
        bool found = false;
        for (;;)
        {
            const NodeRef n = fetch(offset);
            if (n.img == nullptr)
            {
                return -1;
            }
            const int32_t used = usedOf(n.img);
            int32_t p = 0;
            int32_t last = -1;
            int cmp = 1;
            // Stops at the first entry not below the key, with last on the one before it. For key
            // "c" among "b" and "d" that leaves last at "b", whose child holds the keys between
            // the two.
            while (p < used)
            {
                int32_t next = used;
                cmp = compareEntry(n.img, p, used, key, next);
                if (cmp >= 0)
                {
                    break;
                }
                last = p;
                p = next;
            }
            int32_t child;
            if (p < used && cmp == 0)
            {
                steps[lv] = {offset, p};
                // During a removal a key can stand in an inner node and again in a leaf; the upper
                // place is the one remembered.
                if (!found)
                {
                    foundLevel = lv;
                }
                found = true;
                if (!toLeaf)
                {
                    level = lv;
                    return 1;
                }
                // Below the matching entry lie only larger keys, so the rest of the way runs along
                // leftmost children to the leaf that holds the key's successor.
                child = childAt(n.img, p);
            }
            else
            {
                // The key is not in this node. The position is set to the entry before it, behind
                // which an insertion or a forward step carries on.
                steps[lv] = {offset, last};
                child = last == -1 ? leftmostOf(n.img) : childAt(n.img, last);
            }
            if (child == -1)
            {
                level = lv;
                return found ? 1 : 0;
            }
            if (!mayEnter(child, lv))
            {
                return -1;
            }
            ++lv;
            offset = child;
        }
    }

    // A new entry goes directly behind the last smaller one, or to the front of the node when
    // there is none.
    int32_t insertionOffset(const uint8_t* img, int32_t pos) const { return pos == -1 ? 0 : entryEnd(img, pos); }

    // Inserts e at insOff of the node at level lv, splitting upwards as needed. Sets split when a
    // node was split. False on damage or when the file cannot grow.
    bool insertAt(int lv, int32_t insOff, Entry e, bool& split)
    {
        // The caller gives the offset for the first node only. For the parents it is worked out
        // from the recorded path, which must therefore still match the tree above lv.
        bool offsetKnown = true;
        for (;;)
        {
            const int32_t nodeOffset = steps[lv].node;
            const NodeRef n = fetch(nodeOffset);
            if (n.img == nullptr)
            {
                return false;
            }
            // The allocations below may take buffers, and the node being split must not be among
            // them.
            const Pin pinNode(n);
            if (!offsetKnown)
            {
                insOff = insertionOffset(n.img, steps[lv].pos);
            }
            const int32_t used = usedOf(n.img);
            if (used + e.size <= AreaSize)
            {
                const bool ok = insertBytes(n.img, insOff, e.bytes, e.size);
                touch(n);
                return ok || markDamaged();
            }
            split = true;
            // The split point is the last entry that begins before the limit. With 100-byte
            // entries and used 7000 the limit is 3504 and a becomes 3500: 3500 bytes stay, one
            // entry moves up and 3400 go to the new node.
            const int32_t limit = used / 2 + 4;
            int32_t a = 0;
            for (int32_t p = 0; p < used && p < limit; p = entryEnd(n.img, p))
            {
                a = p;
            }
            Entry separator;
            // The new entry belongs exactly at the split point, so it becomes the separator itself
            // and no entry has to leave the node for that.
            if (insOff == a)
            {
                separator = e;
            }
            else
            {
                separator = Entry::from(n.img, a);
                cutBytes(n.img, a, separator.size);
            }
            const int32_t rightOffset = allocate();
            if (rightOffset < 0)
            {
                return false;
            }
            const NodeRef r = makeNode(rightOffset);
            if (r.img == nullptr)
            {
                return false;
            }
            const Pin pinRight(r);
            const int32_t rest = usedOf(n.img) - a;
            std::memcpy(areaOf(r.img), areaOf(n.img) + a, size_t(rest));
            setUsed(r.img, rest);
            // The separator's child holds the keys just above it, which makes it the leftmost
            // child of the right node; the separator then points to the right node instead. In a
            // leaf the child is -1, so the right node becomes a leaf as well.
            setLeftmost(r.img, separator.child());
            std::memset(areaOf(n.img) + a, 0, size_t(rest));
            setUsed(n.img, a);
            separator.setChild(rightOffset);
            bool ok = true;
            if (insOff < a)
            {
                ok = insertBytes(n.img, insOff, e.bytes, e.size);
            }
            else if (insOff > a)
            {
                // Offsets in the right node count from behind the separator: with a 3500 and a
                // separator of 100 bytes, an insertion at 3600 lands at 0.
                ok = insertBytes(r.img, insOff - a - separator.size, e.bytes, e.size);
            }
            touch(n);
            writeNow(r);
            if (!ok)
            {
                return markDamaged();
            }
            // The root cannot move, as its place is the header. Its left half goes to a new node,
            // and the root keeps just the separator between that copy and the right node, so the
            // tree grows by a level at the top and its leaves stay at one depth.
            if (lv == 0)
            {
                const int32_t copyOffset = allocate();
                if (copyOffset < 0)
                {
                    return false;
                }
                const NodeRef c = makeNode(copyOffset);
                if (c.img == nullptr)
                {
                    return false;
                }
                // Leaves out the first 4 bytes, the copy's own offset, which makeNode has already
                // set.
                std::memcpy(c.img + 4, root() + 4, NodeSize - 4);
                writeNow(c);
                std::memset(areaOf(root()), 0, AreaSize);
                std::memcpy(areaOf(root()), separator.bytes, size_t(separator.size));
                setUsed(root(), separator.size);
                setLeftmost(root(), copyOffset);
                addLevels(1);
                headerChanged = true;
                return true;
            }
            // The separator is now the entry to insert one level up, behind the entry through
            // which the path came down.
            e = separator;
            --lv;
            offsetKnown = false;
        }
    }

    // Removes the key found by a lookup descent. 1 removed, 0 refused or damage.
    int removeFound(std::string_view key)
    {
        {
            const int lv = level;
            const NodeRef n = fetch(steps[lv].node);
            if (n.img == nullptr)
            {
                return 0;
            }
            const Pin pinNode(n);
            const int32_t pos = steps[lv].pos;
            const int32_t child = childAt(n.img, pos);
            // An entry with a child also divides two subtrees and cannot just be cut out. Its
            // successor takes its place, which turns the removal into one from a leaf.
            if (child != -1)
            {
                // Inner entry: take the successor, the first key of the leftmost leaf below it.
                int32_t offset = child;
                int depth = lv;
                NodeRef leaf;
                for (;;)
                {
                    if (!mayEnter(offset, depth))
                    {
                        return 0;
                    }
                    ++depth;
                    steps[depth] = {offset, -1};
                    leaf = fetch(offset);
                    if (leaf.img == nullptr)
                    {
                        return 0;
                    }
                    // A node without a leftmost child is a leaf, and its first entry is the
                    // smallest key above the one being removed.
                    if (leftmostOf(leaf.img) == -1)
                    {
                        break;
                    }
                    offset = leftmostOf(leaf.img);
                }
                if (usedOf(leaf.img) == 0)
                {
                    markDamaged();
                    return 0;
                }
                // Copied out because the insertion below may reuse the leaf's buffer, which is not
                // pinned.
                const Entry successor = Entry::from(leaf.img, 0);
                const Entry old = Entry::from(n.img, pos);
                Entry replacement = successor;
                // The successor takes over the subtree of the removed entry; the child of its own
                // leaf entry is -1 and would cut that subtree off.
                replacement.setChild(old.child());
                // The successor can be longer than the key it replaces: used 7100 with 20 bytes
                // out and 200 in makes 7280, more than a node of 7168. The refusal comes before
                // the first edit, so the tree is unchanged.
                if (usedOf(n.img) - old.size + replacement.size > AreaSize && depth + 1 >= MaxLevels)
                {
                    return 0; // would need a ninth level
                }
                cutBytes(n.img, pos, old.size);
                touch(n);
                bool split = false;
                if (!insertAt(lv, pos, replacement, split))
                {
                    return 0;
                }
                // The successor key now stands twice: in the inner node and first in its leaf.
                // A descent to the leaf gives the path that the rebalancing needs.
                const std::string successorKey(successor.key());
                // Matches first in the inner node and then goes on through its child, so it must
                // end at entry 0 of the leaf. Any other end means that the tree is not in order.
                if (descend(successorKey, true) != 1 || steps[level].pos != 0)
                {
                    markDamaged();
                    return 0;
                }
            }
        }
        {
            const NodeRef n = fetch(steps[level].node);
            if (n.img == nullptr)
            {
                return 0;
            }
            const int32_t pos = steps[level].pos;
            cutBytes(n.img, pos, entryEnd(n.img, pos) - pos);
            touch(n);
        }
        // A merge takes an entry from the parent, which may then be underfull itself, so the loop
        // climbs. It ends at the root, at a node that is full enough, or when no merge took place.
        for (int lv = level;;)
        {
            const NodeRef n = fetch(steps[lv].node);
            if (n.img == nullptr)
            {
                break;
            }
            if (lv == 0)
            {
                // The last merge below the root has taken its only separator; the single child
                // left takes the root's place.
                if (usedOf(root()) == 0 && leftmostOf(root()) != -1)
                {
                    absorbOnlyChild();
                }
                break;
            }
            if (usedOf(n.img) >= HalfFull)
            {
                break;
            }
            if (rebalance(lv) != 1)
            {
                break;
            }
            --lv;
        }
        // Rebalancing may have moved entries between nodes. This descent puts the position where
        // the removed key would stand, so a forward step goes on with the next larger key.
        descend(key, false);
        return 1;
    }

    // Takes a level off the tree by moving the child's whole image into the header and freeing the
    // child's node. The path is stale afterwards until the caller descends again.
    void absorbOnlyChild()
    {
        const int32_t child = leftmostOf(root());
        if (!mayEnter(child, 0))
        {
            return;
        }
        const NodeRef c = fetch(child);
        if (c.img == nullptr)
        {
            return;
        }
        std::memcpy(root(), c.img, NodeSize);
        addLevels(-1);
        freeNode(c);
    }

    // Rebalances the underfull node at level lv with a neighbour. 1 when two nodes were merged (the
    // parent has lost their separator), 0 otherwise.
    int rebalance(int lv)
    {
        const int32_t nOffset = steps[lv].node;
        const NodeRef n = fetch(nOffset);
        if (n.img == nullptr)
        {
            return 0;
        }
        const Pin pinN(n);
        const NodeRef p = fetch(steps[lv - 1].node);
        if (p.img == nullptr)
        {
            return 0;
        }
        const Pin pinP(p);
        const int32_t pUsed = usedOf(p.img);
        // The entry through which the path came down to this node, or -1 when it is the leftmost
        // child.
        const int32_t pp = steps[lv - 1].pos;
        const int32_t b = usedOf(n.img);
        if (pUsed == 0)
        {
            return 0;
        }
        const int32_t next = pp == -1 ? 0 : entryEnd(p.img, pp);
        // The right neighbour is preferred, and the entry after pp separates the two. With parent
        // entries A and B, the node under A pairs with the one under B; the node under B is the
        // last and pairs with the one under A. The separator is B both times.
        const bool rightNeighbour = next < pUsed;
        const int32_t sOffset = rightNeighbour ? next : pp;
        if (sOffset < 0)
        {
            markDamaged();
            return 0;
        }
        Entry s = Entry::from(p.img, sOffset);
        int32_t neighbourOffset;
        if (rightNeighbour)
        {
            neighbourOffset = s.child();
        }
        else
        {
            const int32_t before = previousEntry(p.img, pp);
            neighbourOffset = before == -1 ? leftmostOf(p.img) : childAt(p.img, before);
        }
        if (neighbourOffset == nOffset || !mayEnter(neighbourOffset, lv - 1))
        {
            markDamaged();
            return 0;
        }
        const NodeRef m = fetch(neighbourOffset);
        if (m.img == nullptr)
        {
            return 0;
        }
        const Pin pinM(m);
        const int32_t mUsed = usedOf(m.img);
        // The separator has to come down into this node in either case below. Without room for it
        // the node stays underfull, which is allowed.
        if (s.size + b >= AreaSize)
        {
            return 0;
        }
        // The two do not fit into one node, and the neighbour holds no more than this node would
        // with the separator, so moving an entry over would only shift the shortage.
        if (mUsed + s.size + b >= AreaSize && mUsed <= s.size + b)
        {
            return 0;
        }
        // Leaves lie at one depth, so two neighbours must be of the same kind.
        if ((leftmostOf(n.img) == -1) != (leftmostOf(m.img) == -1))
        {
            markDamaged();
            return 0;
        }
        // Sizes 1000, 50 and 2000 make 3050 and merge. Sizes 3000, 50 and 5000 make 8050, more
        // than a node, so a single entry is rotated instead.
        const bool merge = b + s.size + mUsed < AreaSize;
        Entry e;
        if (!merge)
        {
            if (mUsed == 0)
            {
                markDamaged();
                return 0;
            }
            // The neighbour's entry nearest to this node goes up as the new separator: its first
            // from the right, its last from the left.
            e = Entry::from(m.img, rightNeighbour ? 0 : lastEntry(m.img));
            if (pUsed - s.size + e.size > AreaSize && level + 1 >= MaxLevels)
            {
                return 0; // the rotation could split up to the root: no ninth level
            }
        }
        const Entry separatorInParent = s;
        if (rightNeighbour)
        {
            // The old separator lands between this node's entries and the neighbour's, so its
            // child becomes the subtree between them, the neighbour's leftmost.
            s.setChild(leftmostOf(m.img));
            insertBytes(n.img, b, s.bytes, s.size);
            if (merge)
            {
                insertBytes(n.img, usedOf(n.img), areaOf(m.img), mUsed);
            }
        }
        else
        {
            // The mirror case: the separator goes in front, and this node's leftmost subtree now
            // hangs on it.
            s.setChild(leftmostOf(n.img));
            insertBytes(n.img, 0, s.bytes, s.size);
            if (merge)
            {
                insertBytes(m.img, mUsed, areaOf(n.img), usedOf(n.img));
            }
        }
        touch(n);
        touch(m);
        cutBytes(p.img, sOffset, separatorInParent.size);
        touch(p);
        if (merge)
        {
            // The right node of the pair is the one freed, because the separator just cut from the
            // parent was the link to it. The link to the left node remains.
            freeNode(rightNeighbour ? m : n);
            return 1;
        }
        if (rightNeighbour)
        {
            cutBytes(m.img, 0, e.size);
            // The entry that went up leaves its child behind, holding the smallest keys still in
            // the right neighbour.
            setLeftmost(m.img, e.child());
        }
        else
        {
            cutBytes(m.img, lastEntry(m.img), e.size);
            // The child of the entry that went up holds keys between it and the old separator, so
            // it becomes this node's leftmost.
            setLeftmost(n.img, e.child());
        }
        // The new separator takes the place of the old one in the parent and must lead to the same
        // right node.
        e.setChild(separatorInParent.child());
        bool split = false;
        insertAt(lv - 1, sOffset, e, split);
        return 0;
    }

    // ---- iteration ----

    bool positionBeforeFirst()
    {
        int lv = 0;
        int32_t offset = 0;
        for (;;)
        {
            steps[lv] = {offset, -1};
            level = lv;
            const NodeRef n = fetch(offset);
            if (n.img == nullptr)
            {
                return false;
            }
            const int32_t child = leftmostOf(n.img);
            if (child == -1)
            {
                return true;
            }
            if (!mayEnter(child, lv))
            {
                return false;
            }
            ++lv;
            offset = child;
        }
    }

    bool positionAfterLast()
    {
        int lv = 0;
        int32_t offset = 0;
        for (;;)
        {
            level = lv;
            const NodeRef n = fetch(offset);
            if (n.img == nullptr)
            {
                steps[lv] = {offset, -1};
                return false;
            }
            const int32_t last = lastEntry(n.img);
            const int32_t child = last == -1 ? leftmostOf(n.img) : childAt(n.img, last);
            if (child == -1)
            {
                // The used size stands for a position behind the last entry, from which a backward
                // step finds the last entry of this leaf.
                steps[lv] = {offset, usedOf(n.img)};
                return true;
            }
            steps[lv] = {offset, last};
            if (!mayEnter(child, lv))
            {
                return false;
            }
            ++lv;
            offset = child;
        }
    }

    // Steps the position at the current level past its entry; -1 on damage.
    int32_t advance()
    {
        const NodeRef n = fetch(steps[level].node);
        if (n.img == nullptr)
        {
            return -1;
        }
        const int32_t pos = steps[level].pos;
        const int32_t used = usedOf(n.img);
        // From in front of the node this moves to entry 0, and a position at the end stays there.
        steps[level].pos = pos == -1 ? 0 : (pos >= used ? used : entryEnd(n.img, pos));
        return steps[level].pos;
    }

    // The position stands on the entry given last. The next key is the first one in the subtree
    // below that entry, else the following entry of the node, else the one at which the nearest
    // unfinished ancestor goes on.
    int stepForward(std::string& key, int32_t& value)
    {
        NodeRef n = fetch(steps[level].node);
        if (n.img == nullptr)
        {
            return 0;
        }
        const int32_t pos = steps[level].pos;
        int32_t child = pos == -1 ? leftmostOf(n.img) : (pos >= usedOf(n.img) ? -1 : childAt(n.img, pos));
        while (child != -1)
        {
            if (!mayEnter(child, level))
            {
                return 0;
            }
            ++level;
            steps[level] = {child, -1};
            n = fetch(child);
            if (n.img == nullptr)
            {
                return 0;
            }
            child = leftmostOf(n.img);
        }
        // Moves a new leaf from -1 to its first entry, or the current leaf past the entry already
        // given.
        if (advance() < 0)
        {
            return 0;
        }
        for (;;)
        {
            n = fetch(steps[level].node);
            if (n.img == nullptr)
            {
                return 0;
            }
            if (steps[level].pos < usedOf(n.img))
            {
                break;
            }
            if (level == 0)
            {
                // Parks the position behind the last entry, so a further step ends here again.
                positionAfterLast();
                return 0;
            }
            // This node is used up. The parent's position is the entry whose subtree has just
            // ended, or -1 for the leftmost child, and advancing it reaches the next key in order.
            --level;
            if (advance() < 0)
            {
                return 0;
            }
        }
        key.assign(keyAt(n.img, steps[level].pos));
        value = valueAt(n.img, steps[level].pos);
        return 1;
    }

    int stepBackward(std::string& key, int32_t& value)
    {
        NodeRef n = fetch(steps[level].node);
        if (n.img == nullptr)
        {
            return 0;
        }
        // Below the entry before the current one lies a subtree of keys larger than that entry, so
        // the last key of the subtree is given first and the entry itself later, on the way back
        // up.
        const int32_t pos = previousEntry(n.img, steps[level].pos < 0 ? -1 : steps[level].pos);
        steps[level].pos = pos;
        int32_t child = pos == -1 ? leftmostOf(n.img) : childAt(n.img, pos);
        while (child != -1)
        {
            if (!mayEnter(child, level))
            {
                return 0;
            }
            ++level;
            n = fetch(child);
            if (n.img == nullptr)
            {
                return 0;
            }
            const int32_t last = lastEntry(n.img);
            steps[level] = {child, last};
            child = last == -1 ? leftmostOf(n.img) : childAt(n.img, last);
        }
        // Nothing is left in front in this node. The parent's entry whose child this was is the
        // next smaller key; a parent that was left through its leftmost child has none, so the
        // climb goes on.
        while (steps[level].pos == -1)
        {
            if (level == 0)
            {
                positionBeforeFirst();
                return 0;
            }
            --level;
        }
        n = fetch(steps[level].node);
        if (n.img == nullptr || steps[level].pos >= usedOf(n.img))
        {
            return 0;
        }
        key.assign(keyAt(n.img, steps[level].pos));
        value = valueAt(n.img, steps[level].pos);
        return 1;
    }
};

RecordFile::RecordFile() = default;

RecordFile::RecordFile(const std::string& path, bool rebuild)
{
    open(path, rebuild);
}

// The Impl stays at its address in a move, so the owner pointers in the pool remain right.
RecordFile::RecordFile(RecordFile&& other) noexcept = default;
RecordFile& RecordFile::operator=(RecordFile&& other) noexcept
{
    if (this != &other)
    {
        // This object's old file is flushed and closed before it takes over the other one.
        close();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

RecordFile::~RecordFile()
{
    close();
}

bool RecordFile::open(const std::string& path, bool rebuild)
{
    close();
    std::error_code ec;
    const bool exists = std::filesystem::exists(path, ec);
    bool fresh = rebuild || !exists;
    // The first mode empties the file or creates it, the second keeps what is there.
    std::FILE* file = std::fopen(path.c_str(), fresh ? "w+b" : "r+b");
    if (file == nullptr)
    {
        return false;
    }
    if (!exists)
    {
        // A new file holds addresses of the user's browsing: owner-only, as the other data files.
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     ec);
    }
    // Whole nodes are read and written at once: stdio buffering would only copy them twice.
    std::setvbuf(file, nullptr, _IONBF, 0);
    auto impl = std::make_unique<Impl>();
    impl->file = file;
    impl->path = path;
    if (std::fseek(file, 0, SEEK_END) == 0)
    {
        impl->fileLength = std::max<long>(std::ftell(file), 0);
    }
    if (!fresh && impl->fileLength == 0)
    {
        fresh = true; // an empty file is a new record file whose header never got written
    }
    if (fresh)
    {
        std::memset(impl->header, 0, HeaderSize);
        setOwnOffset(impl->header, 0);
        setUsed(impl->header, 0);
        setLeftmost(impl->header, -1);
        // A new file has an empty leaf as its root, no freed nodes and one level.
        write32(impl->header + FreeHeadOffset, -1);
        write32(impl->header + LevelCountOffset, 1);
        impl->writeAt(0, impl->header, HeaderSize);
        std::fflush(file);
        impl->usable = true;
    }
    else
    {
        // A header that does not parse still leaves the file open and the result true; reads,
        // changes and walks are then refused, and isDamaged tells why.
        impl->usable =
            impl->fileLength >= HeaderSize && impl->readAt(0, impl->header, HeaderSize) && nodeIsSane(impl->header);
        impl->damaged = !impl->usable;
    }
    if (impl->usable)
    {
        // Lets nextEntry walk forward from the first key without a startIteration call.
        impl->positionBeforeFirst();
    }
    impl_ = std::move(impl);
    return true;
}

bool RecordFile::isOpen() const
{
    return impl_ != nullptr && impl_->file != nullptr;
}

void RecordFile::close()
{
    impl_.reset();
}

// Gives -1 for an absent key, a refused key and a read failure alike, so a stored -1 cannot be
// told from them. The lookup also moves the position that a running iteration goes on from.
int32_t RecordFile::getValue(std::string_view key)
{
    if (!isOpen() || !validKey(key) || !impl_->usable)
    {
        return -1;
    }
    // The position is about to jump, so the next entry may not follow the last one given; without
    // this reset nextEntry would take the jump for damage.
    impl_->haveLastKey = false;
    impl_->iterationStopped = false;
    if (impl_->descend(key, false) != 1)
    {
        return -1;
    }
    const Impl::NodeRef n = impl_->fetch(impl_->steps[impl_->level].node);
    return n.img == nullptr ? -1 : valueAt(n.img, impl_->steps[impl_->level].pos);
}

int RecordFile::putValue(std::string_view key, int32_t value)
{
    if (!isOpen() || !validKey(key) || !impl_->usable)
    {
        return 0;
    }
    Impl& f = *impl_;
    f.haveLastKey = false;
    f.iterationStopped = false;
    int result = 0;
    // Goes down to a leaf even when the key is met higher up, because the level reached tells
    // whether the tree still has room to grow by a split.
    int found = f.descend(key, true);
    if (found == 1 && f.level + 1 >= MaxLevels)
    {
        // A tree of 8 levels cannot take a split: replace the value where it stands.
        const Impl::NodeRef n = f.fetch(f.steps[f.foundLevel].node);
        if (n.img != nullptr)
        {
            // The value follows the 4-byte child offset, and writing it changes no sizes or links.
            write32(areaOf(n.img) + f.steps[f.foundLevel].pos + 4, value);
            f.touch(n);
            result = 1;
        }
        f.flush();
        return result;
    }
    if (found == 1)
    {
        // Otherwise an existing key is taken out and inserted anew. The removal may restructure
        // the tree, so the path is built again; a result other than 0 means that it failed, and
        // nothing is inserted.
        found = f.descend(key, false) == 1 && f.removeFound(key) == 1 ? f.descend(key, true) : -1;
    }
    if (found == 0)
    {
        const Impl::NodeRef leaf = f.fetch(f.steps[f.level].node);
        // New entries go into leaves, hence no child.
        const Entry e = Entry::make(-1, value, key);
        // A full leaf on the lowest level allowed would have to split, and that could need a level
        // too many. The store is refused with the tree untouched by the insertion.
        if (leaf.img != nullptr && !(usedOf(leaf.img) + e.size > AreaSize && f.level + 1 >= MaxLevels))
        {
            const int32_t insOff = f.insertionOffset(leaf.img, f.steps[f.level].pos);
            bool split = false;
            if (f.insertAt(f.level, insOff, e, split))
            {
                result = 1;
            }
            if (split)
            {
                // The split has moved entries to other nodes, so the recorded path is renewed.
                f.descend(key, false);
            }
        }
    }
    f.flush();
    return result;
}

// Unlike putValue this does not flush: changed nodes may stay in the pool until a later flush or
// close, or until their buffer is needed.
int RecordFile::removeKey(std::string_view key)
{
    if (!isOpen() || !validKey(key) || !impl_->usable)
    {
        return 0;
    }
    impl_->haveLastKey = false;
    impl_->iterationStopped = false;
    if (impl_->descend(key, false) != 1)
    {
        return 0;
    }
    return impl_->removeFound(key);
}

void RecordFile::startIteration(bool backwards)
{
    if (!isOpen())
    {
        return;
    }
    // Moves the file's one position, so a lookup or change made during the walk moves it as well.
    Impl& f = *impl_;
    f.backwards = backwards;
    f.haveLastKey = false;
    f.iterationStopped = !f.usable;
    if (f.usable)
    {
        f.iterationStopped = !(backwards ? f.positionAfterLast() : f.positionBeforeFirst());
    }
}

int RecordFile::nextEntry(std::string& key, int32_t& value)
{
    if (!isOpen() || !impl_->usable || impl_->iterationStopped)
    {
        return 0;
    }
    Impl& f = *impl_;
    std::string found;
    int32_t v = 0;
    const int r = f.backwards ? f.stepBackward(found, v) : f.stepForward(found, v);
    if (r != 1)
    {
        // A plain end does not block the iteration, because the position is parked there; damage
        // does, until the next start, lookup or change. The caller's key and value are left
        // untouched.
        f.iterationStopped = f.damaged;
        return 0;
    }
    // Keys of a sound tree come strictly in order; anything else is a damaged file, and stopping
    // here bounds a walk over a tree whose nodes are shared by several parents.
    if (f.haveLastKey && (f.backwards ? !(found < f.lastKey) : !(f.lastKey < found)))
    {
        f.markDamaged();
        f.iterationStopped = true;
        return 0;
    }
    f.lastKey = found;
    f.haveLastKey = true;
    key = std::move(found);
    value = v;
    return 1;
}

bool RecordFile::isDamaged() const
{
    return impl_ != nullptr && impl_->damaged;
}

// Walks the file itself and not the cached nodes, and leaves the iteration position alone. It
// stops at the first problem, reports it as text and does not set the damage flag.
RecordFile::Check RecordFile::checkStructure()
{
    Check check;
    if (!isOpen())
    {
        check.problem = "not open";
        return check;
    }
    Impl& f = *impl_;
    // Pending changes must reach the file first, or the check would judge an older state of the
    // tree.
    f.flush();
    check.fileLength = f.fileLength;
    if (f.fileLength < HeaderSize)
    {
        check.problem = "file shorter than its header";
        return check;
    }
    // A tail shorter than a node is never addressed: it is reported, not judged.
    check.trailingBytes = (f.fileLength - HeaderSize) % NodeSize;
    std::vector<uint8_t> header(HeaderSize);
    if (!f.readAt(0, header.data(), HeaderSize))
    {
        check.problem = "header unreadable";
        return check;
    }
    check.levelCount = read32(header.data() + LevelCountOffset);
    const int64_t nodeCount = (f.fileLength - HeaderSize) / NodeSize;
    // One mark per node slot. It finds nodes reached twice and also ends the walk on a circular
    // tree or free list, since no slot is entered a second time.
    std::vector<uint8_t> role(size_t(nodeCount), 0); // 1 in the tree, 2 free
    // The index of the node at an offset, -1 when no whole node can begin there: HeaderSize +
    // 14336 is slot 2.
    const auto slot = [&](int32_t offset) -> int64_t
    {
        if (offset < HeaderSize || (offset - HeaderSize) % NodeSize != 0 || int64_t(offset) + NodeSize > f.fileLength)
        {
            return -1;
        }
        return (offset - HeaderSize) / NodeSize;
    };
    int leafDepth = -1;
    std::vector<uint8_t> image(NodeSize);

    // A node still to visit, with the range its keys must fall into. The flags are needed because
    // an empty text is also a valid key and cannot stand for a missing bound.
    struct Frame
    {
        int32_t offset;
        int depth;
        std::string low, high; // exclusive bounds; empty strings with the flags below
        bool hasLow, hasHigh;
    };
    std::vector<Frame> stack;
    stack.push_back({0, 0, {}, {}, false, false});
    while (!stack.empty() && check.problem.empty())
    {
        const Frame fr = std::move(stack.back());
        stack.pop_back();
        const std::string where = "node at " + std::to_string(fr.offset) + ": ";
        std::vector<uint8_t> node(NodeSize);
        if (fr.offset == 0)
        {
            std::memcpy(node.data(), header.data(), NodeSize);
        }
        else if (!f.readAt(fr.offset, node.data(), NodeSize))
        {
            check.problem = where + "unreadable";
            break;
        }
        const uint8_t* img = node.data();
        if (!nodeIsSane(img))
        {
            check.problem = where + "entries do not parse";
            break;
        }
        const int32_t used = usedOf(img);
        if (fr.offset != 0)
        {
            ++check.nodes;
            if (ownOffset(img) != fr.offset)
            {
                check.problem = where + "own offset " + std::to_string(ownOffset(img));
                break;
            }
            // Only the root may be empty, in a list without entries.
            if (used == 0)
            {
                check.problem = where + "empty";
                break;
            }
        }
        std::vector<int32_t> starts;
        for (int32_t p = 0; p < used; p = entryEnd(img, p))
        {
            starts.push_back(p);
        }
        check.entries += int64_t(starts.size());
        for (size_t i = 0; i < starts.size(); ++i)
        {
            const std::string_view k(keyAt(img, starts[i]));
            if (i > 0 && !(std::string_view(keyAt(img, starts[i - 1])) < k))
            {
                check.problem = where + "keys out of order";
            }
            // The bounds are exclusive, as a separator stands in its inner node alone and is not
            // repeated below.
            if ((fr.hasLow && !(fr.low < k)) || (fr.hasHigh && !(k < fr.high)))
            {
                check.problem = where + "key outside its separators";
            }
        }
        if (!check.problem.empty())
        {
            break;
        }
        if (leftmostOf(img) == -1)
        {
            // The first leaf reached sets the depth that the other leaves must share.
            if (leafDepth == -1)
            {
                leafDepth = fr.depth;
            }
            else if (leafDepth != fr.depth)
            {
                check.problem =
                    where + "leaf at depth " + std::to_string(fr.depth) + ", another at " + std::to_string(leafDepth);
                break;
            }
            continue;
        }
        if (fr.depth + 1 >= MaxLevels)
        {
            check.problem = where + "more than 8 levels";
            break;
        }
        // A node has one child more than entries. With keys "g" and "p" the children hold what is
        // below "g", between the two and above "p"; the outer two inherit the node's own bounds.
        for (size_t i = 0; i <= starts.size(); ++i)
        {
            const int32_t child = i == 0 ? leftmostOf(img) : childAt(img, starts[i - 1]);
            const int64_t s = slot(child);
            if (s < 0)
            {
                check.problem = where + "child offset " + std::to_string(child) + " outside the file";
                break;
            }
            if (role[size_t(s)] != 0)
            {
                check.problem = where + "child " + std::to_string(child) + " reached twice";
                break;
            }
            role[size_t(s)] = 1;
            Frame child_frame{child, fr.depth + 1, fr.low, fr.high, fr.hasLow, fr.hasHigh};
            if (i > 0)
            {
                child_frame.low = keyAt(img, starts[i - 1]);
                child_frame.hasLow = true;
            }
            if (i < starts.size())
            {
                child_frame.high = keyAt(img, starts[i]);
                child_frame.hasHigh = true;
            }
            stack.push_back(std::move(child_frame));
        }
    }
    // The depth counts from 0, so a lone root makes one level; 0 means that no leaf was reached.
    check.levels = leafDepth + 1;
    for (int32_t offset = read32(header.data() + FreeHeadOffset); offset != -1 && check.problem.empty();)
    {
        const int64_t s = slot(offset);
        if (s < 0)
        {
            check.problem = "free list leads to " + std::to_string(offset) + ", outside the file";
            break;
        }
        if (role[size_t(s)] != 0)
        {
            // Tells a freed node that the tree still uses from a free list that runs into itself.
            check.problem =
                "free node " + std::to_string(offset) + (role[size_t(s)] == 1 ? " is in the tree" : " listed twice");
            break;
        }
        role[size_t(s)] = 2;
        ++check.freeNodes;
        if (!f.readAt(offset, image.data(), NodeSize) || leftmostOf(image.data()) != FreedMark)
        {
            check.problem = "free node " + std::to_string(offset) + " is not marked freed";
            break;
        }
        offset = ownOffset(image.data());
    }
    // Slots in neither the tree nor the free list are counted but are no problem in themselves.
    // After an early stop the number includes nodes not yet visited.
    check.strayNodes = nodeCount - check.nodes - check.freeNodes;
    return check;
}

// Writes back the changed nodes of all open files and forgets them, so later fetches read the
// files again. Headers, and with them the roots, are not written here. Pins are not looked at, so
// no operation may be running.
void RecordFile::flushNodeCache()
{
    for (PoolBuffer& b : nodePool().buffers)
    {
        if (b.owner != nullptr && b.changed)
        {
            static_cast<RecordFile::Impl*>(const_cast<void*>(b.owner))->writeAt(b.offset, b.image, NodeSize);
        }
        b.owner = nullptr;
        b.changed = false;
        b.checked = false;
    }
}

} // namespace tarvello
