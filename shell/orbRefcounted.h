#pragma once
// Intrusively counted objects. The use count starts at 0: the creator takes the first reference
// with addRef and every holder ends its hold with release; the last release deletes the object.
// A small shared control block outlives the object while someone still holds it, so a weak
// holder can see that the object is gone.
#include <atomic>
#include <cstdint>

namespace orb {

class Irefcounted {
public:
    virtual ~Irefcounted() = default;
    virtual void addRef() = 0;
    virtual void release() = 0;
};

class refcounted : public virtual Irefcounted {
public:
    // The block shared between the object and its weak holders.
    struct ControlBlock {
        std::atomic<int32_t> count{1};
        std::atomic<int32_t> alive{1};
        std::atomic<refcounted*> object{nullptr};
        void retain() { count.fetch_add(1, std::memory_order_relaxed); }
        void drop() {
            if (count.fetch_sub(1, std::memory_order_acq_rel) == 1)
                delete this;
        }
    };

    refcounted() : block_(new ControlBlock) { block_->object.store(this); }
    ~refcounted() override {
        block_->alive.store(0);
        block_->object.store(nullptr);
        block_->drop();
    }
    refcounted(const refcounted&) = delete;
    refcounted& operator=(const refcounted&) = delete;

    // [any thread]
    void addRef() override { uses_.fetch_add(1, std::memory_order_relaxed); }
    // [any thread] The release that brings the count to 0 deletes the object.
    void release() override {
        if (uses_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    int32_t useCount() const { return uses_.load(std::memory_order_relaxed); }
    // The caller that keeps the block calls retain() on it and drop() when done.
    ControlBlock* controlBlock() const { return block_; }

private:
    std::atomic<int32_t> uses_{0};
    ControlBlock* block_;
};

// Holds one use of a counted object and releases it when it goes.
template <class T> class RefPtr {
public:
    RefPtr() = default;
    explicit RefPtr(T* p) : p_(p) {
        if (p_)
            p_->addRef();
    }
    ~RefPtr() { reset(); }
    RefPtr(const RefPtr& o) : RefPtr(o.p_) {}
    RefPtr& operator=(const RefPtr& o) {
        RefPtr tmp(o);
        std::swap(p_, tmp.p_);
        return *this;
    }
    void reset() {
        if (p_)
            p_->release();
        p_ = nullptr;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

} // namespace orb
