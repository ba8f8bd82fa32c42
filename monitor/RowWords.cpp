/*
 * Composes the phrase a screen reader speaks for one row: set 3 with caption "db", last seen up,
 * reads "Set 3 db: not monitored" once showsCycle is false.
 */
#include "monitor/RowWords.h"

#include "monitor/HostSet.h"
#include "monitor/Transitions.h"

namespace lunvestra {

RowWords DescribeRow(int k, const std::string& caption, int32_t state, bool showsCycle)
{
    const std::string words =
        showsCycle || state == ssDisabled ? StateWords(state) : "not monitored";
    std::string name = "Set " + std::to_string(k);
    // The first-run caption "k:" only repeats the number.
    if (!caption.empty() && caption != std::to_string(k) + ":") {
        name += " " + caption;
    }
    return {name + ": " + words};
}

}  // namespace lunvestra
