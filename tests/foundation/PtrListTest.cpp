/*
 * Exercises PtrList, a list that holds pointers to elements owned elsewhere, together with its
 * iterator and the comparator and predicate objects it calls back. The tests build lists over
 * local items and read them through the iterator, which returns nullptr at the end. They check
 * order, counts, removal during iteration and the release of very long lists.
 */
#include "foundation/PtrList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvello
{
namespace
{

struct Item
{
    int value;
};

std::vector<int> values(const PtrList<Item>& list)
{
    std::vector<int> out;
    PtrListIterator<Item> it(list);
    while (Item* item = it.next())
    {
        out.push_back(item->value);
    }
    return out;
}

// Sorts by value and counts how often the list asks. With <= a new element goes in front of an
// equal one already there, with < behind it.
class Ascending : public ListComparator<Item>
{
public:
    explicit Ascending(bool equalGoesFirst) : equalGoesFirst_(equalGoesFirst) {}
    bool goesBefore(PtrList<Item>&, Item* a, Item* b) override
    {
        ++calls;
        return equalGoesFirst_ ? a->value <= b->value : a->value < b->value;
    }
    int calls = 0;

private:
    bool equalGoesFirst_;
};

// Answering false each time sends each new element to the end, so the list keeps the order of
// arrival.
class Never : public ListComparator<Item>
{
public:
    bool goesBefore(PtrList<Item>&, Item*, Item*) override { return false; }
};

// The call count shows that removeIf asks once per element and not at all for an empty list.
class Odd : public ListPredicate<Item>
{
public:
    bool test(PtrList<Item>&, Item* item) override
    {
        ++calls;
        return item->value % 2 != 0;
    }
    int calls = 0;
};

TEST(PtrListTest, AddRemoveAndCount)
{
    Item a{1}, b{2}, c{3};
    PtrList<Item> list;
    EXPECT_EQ(list.count(), 0);
    PtrListIterator<Item> none(list);
    EXPECT_EQ(none.next(), nullptr);

    // The flag picks the end: true appends, false puts the element first. b, then a in front, then
    // c and a again behind give 1, 2, 3, 1.
    EXPECT_EQ(list.add(&b, true), 1);
    EXPECT_EQ(list.add(&a, false), 1);
    EXPECT_EQ(list.add(&c, true), 1);
    EXPECT_EQ(list.add(&a, true), 1); // stored twice
    EXPECT_EQ(values(list), (std::vector<int>{1, 2, 3, 1}));

    EXPECT_EQ(list.remove(&a), 1); // only the first node
    EXPECT_EQ(values(list), (std::vector<int>{2, 3, 1}));
    Item other{9};
    // Removing something that isn't in the list returns 0 and changes nothing.
    EXPECT_EQ(list.remove(&other), 0);
    EXPECT_EQ(list.count(), 3);
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(a.value, 1); // elements untouched
}

TEST(PtrListTest, InsertSortedOrders)
{
    Item one{1}, twoOld{2}, twoNew{2}, three{3};
    for (const bool equalFirst : {false, true})
    {
        SCOPED_TRACE(equalFirst);
        PtrList<Item> list;
        Ascending order(equalFirst);
        ASSERT_EQ(list.insertSorted(&three, &order), 1);
        EXPECT_EQ(order.calls, 0); // the first element needs no comparison
        ASSERT_EQ(list.insertSorted(&twoOld, &order), 1);
        ASSERT_EQ(list.insertSorted(&one, &order), 1);
        ASSERT_EQ(list.insertSorted(&twoNew, &order), 1);
        PtrListIterator<Item> it(list);
        EXPECT_EQ(it.next(), &one);
        EXPECT_EQ(it.next(), equalFirst ? &twoNew : &twoOld);
        EXPECT_EQ(it.next(), equalFirst ? &twoOld : &twoNew);
        EXPECT_EQ(it.next(), &three);
        EXPECT_EQ(it.next(), nullptr);
    }

    PtrList<Item> arrival;
    Never never;
    for (Item* item : {&three, &one, &twoOld})
    {
        ASSERT_EQ(arrival.insertSorted(item, &never), 1);
    }
    EXPECT_EQ(values(arrival), (std::vector<int>{3, 1, 2}));
    ASSERT_EQ(arrival.insertSorted(&twoNew, nullptr), 1); // no comparator: first
    EXPECT_EQ(arrival.count(), 4);
    EXPECT_EQ(PtrListIterator<Item>(arrival).next(), &twoNew);
}

TEST(PtrListTest, RemoveIfAndRemovalWhileIterating)
{
    PtrList<Item> list;
    Odd odd;
    EXPECT_EQ(list.removeIf(&odd), 0);
    EXPECT_EQ(odd.calls, 0);

    std::vector<Item> items{{1}, {2}, {3}, {4}, {5}};
    for (Item& item : items)
    {
        ASSERT_EQ(list.add(&item, true), 1);
    }
    // Without a predicate nothing is removed.
    EXPECT_EQ(list.removeIf(nullptr), 0);
    EXPECT_EQ(list.removeIf(&odd), 3);
    EXPECT_EQ(odd.calls, 5);
    EXPECT_EQ(values(list), (std::vector<int>{2, 4}));

    // Removing the element just returned does not disturb the iteration.
    PtrListIterator<Item> it(list);
    std::vector<int> seen;
    // This works because the iterator no longer needs the node of the element it has just
    // returned; removing an element it has yet to reach isn't covered here.
    while (Item* item = it.next())
    {
        seen.push_back(item->value);
        EXPECT_EQ(list.remove(item), 1);
    }
    EXPECT_EQ(seen, (std::vector<int>{2, 4}));
    EXPECT_TRUE(list.empty());
}

TEST(PtrListTest, HeapListsAndLongListsAreReleased)
{
    // The vector gets its full size at once: the list stores addresses, and growing the vector
    // later would move the items away from them.
    std::vector<Item> items(200000, Item{0});
    auto list = std::make_unique<PtrList<Item>>();
    for (Item& item : items)
    {
        ASSERT_EQ(list->add(&item, false), 1);
    }
    EXPECT_EQ(list->count(), 200000);
    list.reset(); // no recursion through 200000 nodes
}

} // namespace
} // namespace tarvello
