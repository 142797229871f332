#include "health.h"

namespace plctap {

const char* Off_Cause_Name(OffCause cause) {
    static const char* const names[OFF_CAUSES] = {
        "not off",           "disk full", "held by another program",
        "folder gone",       "read-only", "every name of the set taken",
        "file system error",
    };
    return cause < OFF_CAUSES ? names[cause] : "file system error";
}

}  // namespace plctap
