/*
 * Renders a timer event as "Event( name ) Interval: n". AsString and the stream operator both go
 * through PrintOn, so the format lives in one place.
 */
#include "transaction/SIPTimerEvent.h"

#include <sstream>

namespace SIPTransactions {

void SIPTimerEvent::PrintOn(std::ostream &os) const {
  static const char *const names[] = {"Timer-A", "Timer-B", "Timer-C", "Timer-D", "Timer-E", "Timer-F", "Timer-G",
                                      "Timer-H", "Timer-I", "Timer-J", "Timer-K", "Timer-T1", "Timer-T2", "Timer-T4"};
  const char *name = "Timer-Unknown";
  // Kinds outside TimerA..TimerT4 print as Timer-Unknown. Inside that range, the offset from
  // TimerA indexes the table, so those kinds must stay contiguous and in this order.
  if (kind_ >= TimerA && kind_ <= TimerT4) name = names[kind_ - TimerA];
  os << "Event( " << name << " )" << " Interval: " << interval_;
}

std::string SIPTimerEvent::AsString() const {
  std::ostringstream os;
  PrintOn(os);
  return os.str();
}

std::ostream &operator<<(std::ostream &os, const SIPTimerEvent &event) {
  event.PrintOn(os);
  return os;
}

}  // namespace SIPTransactions
