// Gives the heap's free pages back to the system once a burst of
// transactions is over. A flood leaves the heap holed: the allocator keeps
// the pages of the transactions that ended, and the process would stay at
// its peak for good. Each time the live transactions fall to half the most
// seen since the last return (a burst of at least MinBurst), the free pages
// go back, and once more when no more than Settled are left of the burst;
// between bursts, and in ordinary use, nothing is done.
#pragma once

#include <cstddef>

namespace SIPTransactions {

class HeapReturn {
 public:
  static constexpr std::size_t MinBurst = 1000;
  static constexpr std::size_t Settled = 16;

  // Notes the number of live transactions (under the caller's lock); true
  // when the free pages should go back now.
  bool Note(std::size_t live);

  // Gives the free pages of every thread's heap back.
  static void ReturnFreePages();

 private:
  std::size_t most_ = 0;
  bool burst_ = false;  // returned pages since the live count last settled
};

}  // namespace SIPTransactions
