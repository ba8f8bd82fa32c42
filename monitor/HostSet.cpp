/*
 * Maps probe statuses to states, and states to the colour and name that stand for them. Each
 * switch has a default, so any number gets a result.
 */
#include "monitor/HostSet.h"

namespace lunvestra {

Color StateColor(int32_t state)
{
    switch (state) {
        case ssUp:
            return clLime;
        case ssNoReply:
        case ssUnresolved:
            return clRed;
        case ssDisabled:
            return clGray;
        default:
            return clYellow;
    }
}

const char* SetStateName(int32_t state)
{
    switch (state) {
        case ssUp:
            return "ssUp";
        case ssNoReply:
            return "ssNoReply";
        case ssUnresolved:
            return "ssUnresolved";
        case ssDisabled:
            return "ssDisabled";
        default:
            return "ssOther";
    }
}

SetState StateFromStatus(int32_t status)
{
    switch (status) {
        case 0:
            return ssUp;
        case 1:
            return ssNoReply;
        case 2:
            return ssUnresolved;
        // A status of 4 ends here too: ssDisabled has that value as a state but never comes from a
        // status.
        default:
            return ssOther;
    }
}

}  // namespace lunvestra
