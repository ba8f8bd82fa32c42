#include "monitor/RowWords.h"

#include "monitor/HostSet.h"
#include "monitor/Transitions.h"

namespace lunvestra {

RowWords DescribeRow(int k, const std::string& caption, int32_t state, bool showsCycle)
{
    const std::string words =
        showsCycle || state == ssDisabled ? StateWords(state) : "not monitored";
    std::string name = "Set " + std::to_string(k);
    if (!caption.empty()) {
        name += " " + caption;
    }
    return {name + ": " + words, words};
}

}  // namespace lunvestra
