// Makes one allocation of the calling thread fail, for the tests that a call
// which meets std::bad_alloc at any point leaves nothing behind. The file
// failing_allocation.cpp replaces the global operator new and delete of the
// test program that it is built into; they behave as the standard ones until
// a FailingAllocation is made.
#pragma once

class FailingAllocation final {
 public:
  // The n-th allocation of this thread from now on, counting from 1, throws
  // std::bad_alloc.
  explicit FailingAllocation(int n);
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;
  ~FailingAllocation();
};
