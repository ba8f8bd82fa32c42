// lunvestra-floor DIR: the one-shot check's required work and nothing else (see Floor.h), with
// the check's output: one line per set, exit status 0 when every enabled set answered.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/Floor.h"

int main(int argc, char** argv)
{
    using lunvestra::bench::Floor;
    mallopt(M_ARENA_MAX, 1);
    if (argc != 2) {
        std::fprintf(stderr, "usage: lunvestra-floor DIR\n");
        return 2;
    }
    Floor floor;
    std::string why;
    if (!floor.ReadConfig(std::string(argv[1]) + "/lunvestra.ini", why) ||
        !floor.OpenSockets(why)) {
        std::fprintf(stderr, "lunvestra-floor: %s\n", why.c_str());
        return 2;
    }
    floor.Cycle();
    int result = 0;
    for (int k = 1; k <= Floor::kSets; ++k) {
        Floor::Set& set = floor.set(k);
        const char* state = !set.enabled     ? "ssDisabled"
                            : set.up         ? "ssUp"
                            : set.unresolved ? "ssUnresolved"
                                             : "ssNoReply";
        result |= set.enabled && !set.up;
        std::printf("%d\t%s\t%s\t%s\n", k, state, set.host.c_str(), set.caption.c_str());
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        return 2;
    }
    std::_Exit(result);
}
