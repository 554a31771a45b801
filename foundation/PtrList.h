#pragma once

#include <memory>
#include <new>

namespace tarvello
{

template <typename T> class PtrList;

// Decides which elements removeIf unlinks. A predicate that removes elements it owns destroys
// them inside test before answering true.
template <typename T> class ListPredicate
{
public:
    virtual ~ListPredicate() = default;
    [[nodiscard]] virtual bool test(PtrList<T>& list, T* element) = 0;
};

// Orders insertSorted: true when newElement belongs before existing.
template <typename T> class ListComparator
{
public:
    virtual ~ListComparator() = default;
    [[nodiscard]] virtual bool goesBefore(PtrList<T>& list, T* newElement, T* existing) = 0;
};

// A singly linked list of element pointers. It never owns its elements: whoever puts an
// element in destroys it. Elements are never null. Removal is by pointer identity.
template <typename T> class PtrList
{
    struct Node
    {
        T* element;
        std::unique_ptr<Node> next;
    };

public:
    PtrList() = default;
    PtrList(const PtrList&) = delete;
    PtrList& operator=(const PtrList&) = delete;
    virtual ~PtrList() { clear(); }

    // atTail: appended after the last node (the list is walked); otherwise inserted first.
    // 1, or 0 when no node could be allocated (the list is then unchanged).
    int add(T* element, bool atTail)
    {
        std::unique_ptr<Node>* link = &head_;
        while (atTail && *link)
        {
            link = &(*link)->next;
        }
        return linkBefore(*link, element);
    }

    // Unlinks the first node holding exactly this pointer: 1 if removed, else 0.
    int remove(const T* element)
    {
        for (std::unique_ptr<Node>* link = &head_; *link; link = &(*link)->next)
        {
            if ((*link)->element == element)
            {
                *link = std::move((*link)->next);
                return 1;
            }
        }
        return 0;
    }

    // Unlinks every element for which the predicate answers true; returns how many.
    int removeIf(ListPredicate<T>* predicate)
    {
        if (predicate == nullptr)
        {
            return 0;
        }
        int removed = 0;
        std::unique_ptr<Node>* link = &head_;
        while (*link)
        {
            if (predicate->test(*this, (*link)->element))
            {
                *link = std::move((*link)->next);
                ++removed;
            }
            else
            {
                link = &(*link)->next;
            }
        }
        return removed;
    }

    // Placed before the first existing element for which goesBefore answers true, else appended;
    // an empty list or no comparator puts the element first.
    int insertSorted(T* element, ListComparator<T>* comparator)
    {
        if (!head_ || comparator == nullptr)
        {
            return add(element, false);
        }
        std::unique_ptr<Node>* link = &head_;
        while (*link && !comparator->goesBefore(*this, element, (*link)->element))
        {
            link = &(*link)->next;
        }
        return linkBefore(*link, element);
    }

    [[nodiscard]] int count() const
    {
        int n = 0;
        for (const Node* node = head_.get(); node; node = node->next.get())
        {
            ++n;
        }
        return n;
    }

    [[nodiscard]] bool empty() const { return !head_; }

    // Releases the nodes iteratively, so that a long list cannot exhaust the stack.
    void clear()
    {
        while (head_)
        {
            head_ = std::move(head_->next);
        }
    }

    // Yields each element in order. It advances before returning an element, so removing the
    // element just returned is safe.
    class Iterator
    {
    public:
        explicit Iterator(const PtrList& list) : node_(list.head_.get()) {}
        T* next()
        {
            if (node_ == nullptr)
            {
                return nullptr;
            }
            T* element = node_->element;
            node_ = node_->next.get();
            return element;
        }

    private:
        const Node* node_;
    };

private:
    // Puts a new node for element where link points; 0 when no node could be allocated.
    static int linkBefore(std::unique_ptr<Node>& link, T* element)
    {
        std::unique_ptr<Node> node(new (std::nothrow) Node{element, nullptr});
        if (!node)
        {
            return 0;
        }
        node->next = std::move(link);
        link = std::move(node);
        return 1;
    }

    std::unique_ptr<Node> head_;
};

template <typename T> using PtrListIterator = typename PtrList<T>::Iterator;

} // namespace tarvello
