#pragma once

#include <cstddef>
#include <ctime>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

struct x509_st;
struct evp_pkey_st;

namespace tarvello::tls
{

class Authority;

// The certificates the browser is shown for the sites it opens through the proxy: one per name,
// signed by the user's authority, valid for LeafValidityDays, made when first asked for and kept
// in memory (at most Capacity names, the least recently used going first; one that has less than
// a day left is made again). All of them share one key, made with the maker and never stored.
class LeafMaker
{
public:
    static constexpr size_t Capacity = 256;
    static constexpr int LeafValidityDays = 7;

    explicit LeafMaker(const Authority& authority);
    LeafMaker(const LeafMaker&) = delete;
    LeafMaker& operator=(const LeafMaker&) = delete;
    ~LeafMaker();

    // The certificate for name (a host name or an IP literal; compared without case), borrowed
    // until the next call; null when the name cannot be certified (see
    // CertificateBuilder::isCertifiableName) or signing failed.
    [[nodiscard]] x509_st* leafFor(std::string_view name);
    [[nodiscard]] evp_pkey_st* key() const;

    [[nodiscard]] size_t size() const { return entries_.size(); }
    // Certificates signed so far (tests and the benchmark tell a hit from a new one).
    [[nodiscard]] size_t made() const { return made_; }
    // The clock the validity is reckoned from (tests).
    void setClock(time_t (*clock)()) { clock_ = clock; }

private:
    struct Entry;
    const Authority& authority_;
    struct KeyHolder;
    std::unique_ptr<KeyHolder> key_;
    std::list<std::string> order_; // most recent first
    std::unordered_map<std::string, std::unique_ptr<Entry>> entries_;
    size_t made_ = 0;
    time_t (*clock_)() = nullptr;
};

} // namespace tarvello::tls
