#pragma once

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/PrivateDirectory.h"

namespace lunvestra::test {

// A staged tree of names with their owners and modes, an environment and a user id. Links lead
// to the name in `target`; MakeDirectory adds a directory of the user's with mode 0700 where
// the name is free and its parent a directory, and records "mkdir PATH".
class FakeDirectoryCalls : public DirectoryCalls {
public:
    int64_t uid = 1000;
    std::map<std::string, std::string> environment;
    std::map<std::string, PathNode> nodes;
    std::map<std::string, std::string> target;
    std::vector<std::string> calls;

    void Directory(const std::string& path, int64_t owner, unsigned mode)
    {
        PathNode node;
        node.kind = PathNode::Directory;
        node.uid = owner;
        node.mode = mode;
        nodes[path] = node;
    }
    void Link(const std::string& path, const std::string& to)
    {
        PathNode node;
        node.kind = PathNode::Link;
        node.uid = uid;
        node.mode = 0777;
        nodes[path] = node;
        target[path] = to;
    }

    std::optional<std::string> Environment(const std::string& name) override
    {
        const auto found = environment.find(name);
        return found != environment.end() ? std::optional<std::string>(found->second)
                                          : std::nullopt;
    }
    int64_t EffectiveUid() override { return uid; }
    PathNode Look(const std::string& path) override
    {
        const auto found = nodes.find(path);
        return found != nodes.end() ? found->second : PathNode{};
    }
    PathNode LookThrough(const std::string& path) override
    {
        std::string at = path;
        for (int hops = 0; hops < 40 && target.count(at) != 0; ++hops) {
            at = target[at];
        }
        return Look(at);
    }
    int MakeDirectory(const std::string& path) override
    {
        calls.push_back("mkdir " + path);
        if (nodes.count(path) != 0) {
            return EEXIST;
        }
        if (LookThrough(path.substr(0, path.rfind('/'))).kind != PathNode::Directory) {
            return ENOENT;
        }
        Directory(path, uid, 0700);
        return 0;
    }
};

}  // namespace lunvestra::test
