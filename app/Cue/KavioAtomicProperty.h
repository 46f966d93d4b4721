#pragma once
// Storage for the cue's properties that other threads read while the main thread writes them.
//
// SeqLocked<T> (SeqLocked.h) holds a small trivially copyable value (a media time, a size, the
// crop) that the render and clock threads read without a lock.
//
// KavioLockedValue<T> holds a value that owns memory (strings, records) behind a mutex; its
// getter answers a copy. Not for real-time threads.

#include "SeqLocked.h"

#include <atomic>
#include <mutex>

template <typename T>
class KavioLockedValue {
public:
    explicit KavioLockedValue(T value = T{}) : value_(std::move(value)) {}
    KavioLockedValue(const KavioLockedValue&) = delete;
    KavioLockedValue& operator=(const KavioLockedValue&) = delete;

    T load() const
    {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void store(T value)
    {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

private:
    mutable std::mutex mutex_;
    T value_;
};

// KavioAtomicField<T> is a plain scalar member (a button's state) that another thread may read
// while the main thread writes it: it reads and writes like a T, copies like one, and every
// access is a single atomic load or store.
template <typename T>
class KavioAtomicField {
public:
    KavioAtomicField(T value = T{}) : value_(value) {}  // NOLINT: converts like the T it stands for
    KavioAtomicField(const KavioAtomicField& other) : value_(other.value_.load()) {}
    KavioAtomicField& operator=(const KavioAtomicField& other)
    {
        value_.store(other.value_.load());
        return *this;
    }
    KavioAtomicField& operator=(T value)
    {
        value_.store(value);
        return *this;
    }
    operator T() const { return value_.load(); }  // NOLINT: reads like the T it stands for

private:
    std::atomic<T> value_;
};
