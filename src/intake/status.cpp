// The intake's failure reasons as text; shared by every platform's intake.
#include "intake/intake.h"

namespace toposweep {

const char* IntakeStatusText(IntakeStatus s) {
  switch (s) {
    case IntakeStatus::kOk:
      return "ok";
    case IntakeStatus::kNotFound:
      return "not found";
    case IntakeStatus::kUnreadable:
      return "unreadable";
    case IntakeStatus::kUnsupported:
      return "unsupported format";
    case IntakeStatus::kCorrupt:
      return "corrupt";
    case IntakeStatus::kTooLarge:
      return "too large";
  }
  return "unreadable";
}

}  // namespace toposweep
