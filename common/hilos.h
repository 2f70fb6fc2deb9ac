// Two independent pieces of work at the same time.
#pragma once

#include <system_error>
#include <thread>

// Runs a on a second thread and b on this one, and returns when both are
// done; when no thread can be started, runs a and then b here. Neither may
// write what the other reads or writes.
template <class A, class B>
void a_la_vez(A a, B b)
{
    std::thread otro;
    try {
        otro = std::thread(a);
    } catch (const std::system_error&) {
        a();
        b();
        return;
    }
    b();
    otro.join();
}
