#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarvello
{

// A disk-resident B-tree mapping text keys (at most 1023 bytes, no NUL) to 32-bit values.
//
// File format. Every integer is 32-bit signed little-endian. There is no magic number, version or
// checksum: any file opened as a record file is taken to be one.
//
//   offset            size  content
//   0                 7168  root node (node format below)
//   7168              4     free-list head: offset of the first freed node, -1 when none
//   7172              4     level count: 1 for a lone root, +1 per root split, -1 per root
//                           absorption; kept up to date, never consulted
//   7176 + 7168 * k   7168  the other nodes, in the order they were added to the file
//
// Node (7168 bytes):
//
//   offset  size  content
//   0       4     own offset in the file (the root: 0 when created, not consulted afterwards);
//                 in a freed node: the next freed node, -1 ending the list
//   4       4     used: bytes occupied in the entry area, 0..7156
//   8       4     leftmost child: subtree of the keys before the first entry; -1 in a leaf,
//                 -2 in a freed node
//   12      7156  entry area: entries packed in ascending key order; the bytes past `used`
//                 carry no meaning (this engine keeps them zero)
//
// Entry (key length + 9 bytes):
//
//   0       4     child: subtree of the keys between this key and the next entry's; -1 in a leaf
//   4       4     value
//   8       n+1   key bytes and a terminating NUL
//
// Keys compare as unsigned bytes, a shorter key before any longer key it begins. Every node but the
// root holds an entry, every leaf is at the same depth, and the tree has at most 8 levels (the root
// is level 0). A split moves the entries from the last one beginning before used / 2 + 4 into a new
// right node, the first of them going up as separator; a root split also moves what stays into a new
// node, so the root holds only the separator. A removal in an inner node takes the successor from the
// leaf; a non-root node under 3578 used bytes is rebalanced with its right neighbour (the left one
// for a last child) by rotation or merge; an empty root absorbs its only child. Freed nodes are
// written at once with leftmost child -2 and reused, newest first, before the file grows; nodes made
// by a split are written at once too.
//
// Node cache: 8 buffers of one node each, shared by every open record file of the process, replaced
// round robin (the buffer after the one used last), changed buffers written back when replaced. The
// root is never in a buffer: it lives in the handle's header image.
//
// Durability: putValue writes every change of its file before returning; removeKey keeps its
// changes in memory until the next putValue or close.
//
// Damaged files: nothing in a file is trusted. Every node offset, `used` value and entry is checked
// against the node and file bounds, and a descent stops at 8 levels or when it would revisit a node
// on its own path. An operation that meets damage fails as if the key were absent (getValue -1,
// putValue 0, removeKey 0, nextEntry 0) and sets the damaged flag. A file whose tree already has 8
// levels refuses the changes that would need a ninth.
//
// Single-threaded: handles and the shared node cache have no locking.
class RecordFile
{
public:
    static constexpr int32_t NodeSize = 7168;
    static constexpr int32_t HeaderSize = 7176;
    static constexpr int32_t EntryAreaSize = 7156;
    static constexpr int32_t EntryAreaOffset = 12;
    static constexpr int32_t HalfFull = 3578;
    static constexpr int32_t MaxKeyLength = 1023;
    static constexpr int32_t MaxLevels = 8;
    static constexpr int PoolSize = 8;

    RecordFile(); // not open
    // Opens `path`: with rebuild off an existing file as it is, with rebuild on (or when there is no
    // file) a new empty one. A file of 0 bytes is taken as new. Check isOpen() afterwards.
    RecordFile(const std::string& path, bool rebuild);
    RecordFile(RecordFile&& other) noexcept;
    RecordFile& operator=(RecordFile&& other) noexcept;
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;
    ~RecordFile(); // closes

    // Closes the current file first. True when the new file is open.
    bool open(const std::string& path, bool rebuild);
    [[nodiscard]] bool isOpen() const;
    // Writes every pending change, drops the file's nodes from the node cache, closes the file.
    void close();

    // The key's value; -1 when absent, too long, holding NUL, or not open.
    [[nodiscard]] int32_t getValue(std::string_view key);
    // 1 when stored (an existing key is replaced); 0 when not open, the key is too long or holds
    // NUL, or the insertion failed. Every change is on disk when it returns.
    [[nodiscard]] int putValue(std::string_view key, int32_t value);
    // 1 when removed; 0 when absent, too long, holding NUL, or not open. Not written until the next
    // putValue or close.
    [[nodiscard]] int removeKey(std::string_view key);

    // Positions the handle before the first key (forward) or after the last (backwards).
    void startIteration(bool backwards);
    // 1 and the next entry in the chosen direction; 0 when there is none (the handle stays at that
    // end). Not to be mixed with changes on the same handle.
    [[nodiscard]] int nextEntry(std::string& key, int32_t& value);

    // True once an operation has met content that breaks the format.
    [[nodiscard]] bool isDamaged() const;

    // A walk over the whole file as it is on disk (pending changes are written first).
    struct Check
    {
        std::string problem; // empty when the structure is sound
        int64_t entries = 0;
        int levels = 0;         // depth of the tree found
        int32_t levelCount = 0; // as stored in the header
        int64_t nodes = 0;      // tree nodes besides the root
        int64_t freeNodes = 0;  // nodes on the free list
        int64_t strayNodes = 0; // nodes neither in the tree nor on the free list
        int64_t fileLength = 0;
        int64_t trailingBytes = 0; // after the last whole node
    };
    // Checks order (within nodes and against the separators above), sizes, equal leaf depth, the
    // level count, own offsets, non-empty non-root nodes, and the free list (freed marks, no cycle,
    // no node both in the tree and free). Cost: one read of every node.
    [[nodiscard]] Check checkStructure();

    // Drops every buffer of the shared node cache, writing changed ones back (for tests and
    // benchmarks that want a cold start).
    static void flushNodeCache();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tarvello
