#pragma once
// The places of the render queue shared out between client addresses. The
// queue limit alone let one address with many connections fill every place,
// and everybody else was told the renderer was busy. Rule: an address may
// hold at most
//
//     max(1, places / (addresses + 1))
//
// places, where `addresses` counts the addresses holding places, the asking
// one among them. The "+ 1" keeps room for an address yet to come: with the
// default 8 places an address alone holds at most 4, and beside one other at
// most 2, so while the queue holds requests of one or two addresses a new
// one always finds a place. The share is checked when a place is taken;
// places already held are kept until their requests end.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace QuenzaWeb {

class QueueShares {
public:
    explicit QueueShares(std::int32_t places) : places_(places) {}
    QueueShares(const QueueShares&) = delete;
    QueueShares& operator=(const QueueShares&) = delete;

    // The most places one address may hold while `addresses` hold places.
    static std::int32_t share(std::int32_t places, std::size_t addresses);

    // One place of an address, given back when it goes out of scope.
    class Place {
    public:
        Place(Place&& other) noexcept : shares_(other.shares_), client_(std::move(other.client_)) {
            other.shares_ = nullptr;
        }
        Place& operator=(Place&&) = delete;
        Place(const Place&) = delete;
        ~Place();

    private:
        friend class QueueShares;
        Place(QueueShares& shares, std::string client) : shares_(&shares), client_(std::move(client)) {}
        QueueShares* shares_;
        std::string client_;
    };

    // A place for `client`; throws QueueShareError when it holds its share.
    Place take(const std::string& client);
    // How many places `client` holds.
    std::int32_t held(const std::string& client) const;

private:
    void give_back(const std::string& client);

    const std::int32_t places_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::int32_t> held_;  // addresses holding places only
};

}  // namespace QuenzaWeb
