/*
 * Builds the lossy network by running ip, tc and nft through the shell, and moves a thread into
 * one of its namespaces. Construction goes from namespaces to veth pair, addresses and links, and
 * last to the impairment, which is netem if the kernel has it and nftables with htb otherwise. A
 * step that fails after the first namespace exists undoes what was made before the exception
 * leaves. Names carry the process id, so test processes running side by side do not collide. A
 * thread can enter a namespace by name only while the link that made it exists.
 */
#include "LossyLink.h"
#include "Files.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sched.h>
#include <unistd.h>

namespace {

struct CommandResult {
    bool succeeded;
    std::string output;
};

// popen reads standard output only, so standard error is merged into it; the callers put that text
// in their messages and MakeLossy searches it.
CommandResult Run(const std::string& command)
{
    std::unique_ptr<FILE, PipeCloser> pipe(popen((command + " 2>&1").c_str(), "r"));
    if (!pipe)
        return {false, "cannot run " + command};
    std::string output;
    std::array<char, 256> buffer{};
    while (fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr)
        output += buffer.data();
    // Released from the smart pointer so that the pipe is closed once, here, where the exit status
    // can be read. A program the shell cannot find also gives a nonzero status and counts as a
    // failure.
    const int status = pclose(pipe.release());
    return {status == 0, output};
}

// For steps that have no alternative. Where a failure leads to another choice or needs cleaning up
// first, Run is called directly.
void Must(const std::string& command)
{
    const CommandResult result = Run(command);
    if (!result.succeeded)
        throw LinkUnavailable("\"" + command + "\" failed: " + result.output);
}

// The same faults as netem's "loss 5% duplicate 5% reorder 25% 50%", for kernels without netem:
// nftables drops and duplicates at random, and sends a quarter of the datagrams through a slow
// htb class, so they fall behind the ones sent after them.
void ImpairWithoutNetem(const std::string& space, const std::string& device, const std::string& peerAddress)
{
    // Unmarked datagrams go to class 1:10, and those the rules mark go to 1:20. At these rates
    // 1000 bytes take 8 microseconds in the first and 2 milliseconds in the second, which lets
    // later datagrams overtake.
    Must("tc -n " + space + " qdisc add dev " + device + " root handle 1: htb default 10");
    Must("tc -n " + space + " class add dev " + device + " parent 1: classid 1:10 htb rate 1gbit");
    Must("tc -n " + space + " class add dev " + device + " parent 1: classid 1:20 htb rate 4mbit ceil 4mbit");
    // Read from a file: nft takes the class id ("1:20") only in its file syntax.
    const std::string rulesPath = "/tmp/client-test-" + space + ".nft";
    {
        // The block closes the stream before nft reads the file. Each rule draws its own number
        // from 0 to 99, so "< 5" matches five in a hundred, independently of the other rules.
        std::ofstream rules(rulesPath);
        // Losses on the way in: a drop on the way out would fail the sender's send.
        rules << "table ip impair {\n  chain in {\n    type filter hook input priority 0; policy accept;\n"
              << "    iifname \"" << device << "\" numgen random mod 100 < 5 drop\n  }\n"
              << "  chain out {\n    type filter hook output priority 0; policy accept;\n"
              << "    oifname \"" << device << "\" numgen random mod 100 < 5 dup to " << peerAddress << " device \"" << device << "\"\n"
              << "    oifname \"" << device << "\" numgen random mod 100 < 25 meta priority set 1:20\n  }\n}\n";
    }
    const CommandResult loaded = Run("ip netns exec " + space + " nft -f " + rulesPath);
    // Removed before the result is looked at, so the file goes in the failing case too.
    std::remove(rulesPath.c_str());
    if (!loaded.succeeded)
        throw LinkUnavailable("nft cannot load its rules: " + loaded.output);
}

} // namespace

LossyLink::LossyLink()
{
    if (geteuid() != 0)
        throw LinkUnavailable("network namespaces need root");
    const std::string id = std::to_string(getpid());
    clientNamespace_ = "clt" + id + "c";
    serverNamespace_ = "clt" + id + "s";
    // Linux limits interface names to 15 characters, which leaves room for only short affixes
    // around the process id.
    clientDevice_ = "cl" + id + "c";
    serverDevice_ = "cl" + id + "s";
    const std::string subnet = "10.200." + std::to_string(getpid() % 250) + ".";
    clientAddress_ = subnet + "1";
    serverAddress_ = subnet + "2";

    // Outside the try block: if this first step fails there is nothing to remove.
    const CommandResult added = Run("ip netns add " + clientNamespace_);
    if (!added.succeeded)
        throw LinkUnavailable("this machine does not allow network namespaces: " + added.output);
    try {
        Must("ip netns add " + serverNamespace_);
        Must("ip link add " + clientDevice_ + " netns " + clientNamespace_ + " type veth peer name " + serverDevice_ +
             " netns " + serverNamespace_);
        Must("ip -n " + clientNamespace_ + " addr add " + clientAddress_ + "/24 dev " + clientDevice_);
        Must("ip -n " + serverNamespace_ + " addr add " + serverAddress_ + "/24 dev " + serverDevice_);
        for (const auto& [space, device] : {std::pair{clientNamespace_, clientDevice_}, std::pair{serverNamespace_, serverDevice_}}) {
            Must("ip -n " + space + " link set lo up");
            Must("ip -n " + space + " link set " + device + " up");
        }
        MakeLossy();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the cleanup has
        // to be called here.
        Remove();
        throw;
    }
}

void LossyLink::MakeLossy()
{
    const std::string netem = " root netem loss 5% duplicate 5% reorder 25% 50% delay 5ms";
    // The probe is the real command: when it succeeds the client's end is already impaired, and
    // only the server's is left to do.
    const CommandResult probe = Run("tc -n " + clientNamespace_ + " qdisc add dev " + clientDevice_ + netem);
    if (probe.succeeded) {
        Must("tc -n " + serverNamespace_ + " qdisc add dev " + serverDevice_ + netem);
        // The first 11 characters, " root netem", are cut off, so the text reads "netem loss 5%
        // ...".
        impairment_ = "netem" + netem.substr(11) + ", both ways";
        return;
    }
    // Only a missing netem leads to the substitute; any other failure is reported as it is.
    if (probe.output.find("qdisc kind is unknown") == std::string::npos)
        throw LinkUnavailable("cannot add netem: " + probe.output);
    if (!Run("nft --version").succeeded)
        throw LinkUnavailable("the kernel has no netem and nft (nftables) is not installed to stand in for it");
    ImpairWithoutNetem(clientNamespace_, clientDevice_, serverAddress_);
    ImpairWithoutNetem(serverNamespace_, serverDevice_, clientAddress_);
    impairment_ = "no netem in this kernel: nftables loss 5%, duplicate 5%, and 25% held back in a slow htb class "
                  "(reordering), both ways";
}

LossyLink::~LossyLink()
{
    Remove();
}

// Also called after a partial construction, when the second namespace may not exist. Results are
// ignored, so one failed deletion does not prevent the other.
void LossyLink::Remove() noexcept
{
    // Deleting a namespace deletes the veth end inside it, and with it the pair.
    for (const auto& space : {clientNamespace_, serverNamespace_})
        Run("ip netns del " + space);
}

NamespaceEntry::NamespaceEntry(const std::string& name) : original_(open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC))
{
    const int target = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    const bool entered = original_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
    // Saved before the close calls, which may overwrite errno.
    const int error = errno;
    if (target >= 0)
        close(target);
    // As the destructor will not run after this throw, the descriptor of the original namespace is
    // closed here.
    if (!entered) {
        if (original_ >= 0)
            close(original_);
        throw std::runtime_error("cannot enter network namespace " + name + ": " + std::strerror(error));
    }
}

NamespaceEntry::~NamespaceEntry()
{
    // setns moves only the calling thread, so the object must be destroyed on the thread that
    // created it.
    setns(original_, CLONE_NEWNET);
    close(original_);
}
