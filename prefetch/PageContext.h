#pragma once

#include "prefetch/LinkPlace.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarvello
{

// Where a link sits on its page: up to 16 open structural elements (table, row, cell, lists,
// centred blocks), each with the body character count at which it opened. Two links in the
// same cell of the same table share a context, which the ranking rules reward.
//
// It also carries the place of the link it comes with (LinkPlace). The place is no part of the
// context's likeness: two links of one cell share a context wherever they stand in the cell.
class PageContext
{
public:
    static constexpr int SlotCount = 16;

    // Element numbers, the index of the element name in this table.
    enum Element : int
    {
        Table = 0,
        Row = 1,
        Cell = 2,
        DefinitionList = 3,
        UnorderedList = 4,
        OrderedList = 5,
        Center = 6,
    };

    struct Slot
    {
        int tag = -1; // -1 when free
        uint32_t count = 0;
        bool operator==(const Slot&) const = default;
    };

    PageContext() = default;

    [[nodiscard]] bool equals(const PageContext& other) const { return slots_ == other.slots_; }
    bool operator==(const PageContext& other) const { return equals(other); }

    // An element opens: the free slot nearest the end takes it; with no free slot nothing is
    // recorded.
    void open(int tag, uint32_t count);
    // An element closes: the first slot from the start that holds it is freed.
    void close(int tag);

    [[nodiscard]] const Slot& slot(int index) const { return slots_[static_cast<size_t>(index)]; }

    [[nodiscard]] const LinkPlace& place() const { return place_; }
    void setPlace(const LinkPlace& place) { place_ = place; }

private:
    std::array<Slot, SlotCount> slots_{};
    LinkPlace place_;
};

} // namespace tarvello
