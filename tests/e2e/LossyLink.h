#pragma once
// Two network namespaces of the test's own, joined by a veth pair whose both ends lose,
// duplicate and reorder datagrams. Everything is removed again with the object. The traffic
// between the two never leaves them.

#include <stdexcept>
#include <string>

// The machine does not allow the link; the message says why.
class LinkUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class LossyLink {
public:
    // Throws LinkUnavailable when namespaces or a lossy qdisc cannot be had.
    LossyLink();
    ~LossyLink();
    LossyLink(const LossyLink&) = delete;
    LossyLink& operator=(const LossyLink&) = delete;

    const std::string& ClientNamespace() const { return clientNamespace_; }
    const std::string& ServerNamespace() const { return serverNamespace_; }
    const std::string& ClientAddress() const { return clientAddress_; }
    const std::string& ServerAddress() const { return serverAddress_; }
    // How the link is made lossy, for the test's output.
    const std::string& Impairment() const { return impairment_; }

private:
    void MakeLossy();
    void Remove() noexcept;

    std::string clientNamespace_, serverNamespace_;
    std::string clientDevice_, serverDevice_;
    std::string clientAddress_, serverAddress_;
    std::string impairment_;
};

// The calling thread in the network namespace until the object goes: sockets it creates
// meanwhile belong there. Throws std::runtime_error when it cannot enter.
class NamespaceEntry {
public:
    explicit NamespaceEntry(const std::string& name);
    ~NamespaceEntry();
    NamespaceEntry(const NamespaceEntry&) = delete;
    NamespaceEntry& operator=(const NamespaceEntry&) = delete;

private:
    int original_ = -1;
};
