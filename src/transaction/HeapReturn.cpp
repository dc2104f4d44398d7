#include "transaction/HeapReturn.h"

#include "platform/Heap.h"

#include <algorithm>

namespace SIPTransactions {

bool HeapReturn::Note(std::size_t live) {
  most_ = std::max(most_, live);
  if (most_ >= MinBurst && live <= most_ / 2) {
    most_ = live;  // the next return when half of these have ended too
    burst_ = live > Settled;
    return true;
  }
  if (burst_ && live <= Settled) {
    // What the last of the burst held goes back too.
    most_ = live;
    burst_ = false;
    return true;
  }
  return false;
}

void HeapReturn::ReturnFreePages() { plat::ReturnFreeHeapPages(); }

}  // namespace SIPTransactions
