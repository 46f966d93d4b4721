#pragma once
// A callable kept inside the object, never on the heap: what a real-time thread hands to another
// thread (GPU commands, completion handlers, queued tasks) without allocating, where a
// std::function allocates for any capture over two pointers. A callable larger than `Capacity`
// bytes, over-aligned or throwing on a move does not compile. Move-only; empty when
// default-made or moved from.

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

template <typename Signature, std::size_t Capacity>
class InlineFunction;

template <typename R, typename... Args, std::size_t Capacity>
class InlineFunction<R(Args...), Capacity> {
public:
    InlineFunction() noexcept = default;
    InlineFunction(std::nullptr_t) noexcept {}

    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, InlineFunction>>>
    InlineFunction(F&& callable)
    {
        using T = std::decay_t<F>;
        static_assert(sizeof(T) <= Capacity, "the callable's captures do not fit: capture less or raise the capacity");
        static_assert(alignof(T) <= alignof(std::max_align_t), "over-aligned callable");
        static_assert(std::is_nothrow_move_constructible_v<T>, "the callable must move without throwing");
        ::new (static_cast<void*>(storage_)) T(std::forward<F>(callable));
        ops_ = &kOps<T>;
    }

    InlineFunction(InlineFunction&& other) noexcept { takeFrom(other); }
    InlineFunction& operator=(InlineFunction&& other) noexcept
    {
        if (this != &other) {
            reset();
            takeFrom(other);
        }
        return *this;
    }
    InlineFunction& operator=(std::nullptr_t) noexcept
    {
        reset();
        return *this;
    }
    InlineFunction(const InlineFunction&) = delete;
    InlineFunction& operator=(const InlineFunction&) = delete;
    ~InlineFunction() { reset(); }

    explicit operator bool() const noexcept { return ops_ != nullptr; }
    R operator()(Args... args) { return ops_->invoke(storage_, std::forward<Args>(args)...); }

    void reset() noexcept
    {
        if (ops_)
            ops_->destroy(storage_);
        ops_ = nullptr;
    }

private:
    struct Ops {
        R (*invoke)(void*, Args&&...);
        void (*move)(void* to, void* from) noexcept;  // move-constructs, then destroys the source
        void (*destroy)(void*) noexcept;
    };
    template <typename T>
    static constexpr Ops kOps = {
        [](void* self, Args&&... args) -> R { return (*static_cast<T*>(self))(std::forward<Args>(args)...); },
        [](void* to, void* from) noexcept {
            ::new (to) T(std::move(*static_cast<T*>(from)));
            static_cast<T*>(from)->~T();
        },
        [](void* self) noexcept { static_cast<T*>(self)->~T(); },
    };

    void takeFrom(InlineFunction& other) noexcept
    {
        if (!other.ops_)
            return;
        other.ops_->move(storage_, other.storage_);
        ops_ = std::exchange(other.ops_, nullptr);
    }

    alignas(std::max_align_t) unsigned char storage_[Capacity];
    const Ops* ops_ = nullptr;
};
