#pragma once

#include <QMutex>
#include <QMutexLocker>

#include <atomic>

// The process-wide object of type T: made on first use under T's own mutex (test, lock, test
// again, create) and never destroyed. `created` tells the one caller that made it, so work that
// must not run under the creation lock (logging, error events) can follow.
template <typename T> class LdSingleton
{
public:
    template <typename Factory> static T* instance(Factory&& make, bool* created = nullptr)
    {
        if (created)
            *created = false;
        T* object = s_object.load(std::memory_order_acquire);
        if (object)
            return object;
        QMutexLocker locker(&s_mutex);
        object = s_object.load(std::memory_order_relaxed);
        if (!object) {
            object = make();
            s_object.store(object, std::memory_order_release);
            if (created)
                *created = true;
        }
        return object;
    }

    static bool exists() { return s_object.load(std::memory_order_acquire) != nullptr; }
    // The creation lock, for settings that must be in place before the object is made.
    static QMutex& mutex() { return s_mutex; }

private:
    static inline QMutex s_mutex;
    static inline std::atomic<T*> s_object{nullptr};
};
