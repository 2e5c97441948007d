#pragma once
// The places of the render queue shared out between client addresses.
//
// Any address may take any free place: one address alone (a script
// converting a folder, or everybody behind one proxy) may fill the queue.
// When the queue is full and a request comes from an address holding fewer
// places than the address holding the most, the newest waiting request of
// that address gives its place up to the newcomer: it is answered at once
// with 429 and may come back later, while the newcomer would otherwise be
// refused although one address held nearly everything. A render under way
// is never given up. The most-holding address gives a place up only while
// it holds at least two more than the newcomer's address: after the swap it
// still holds no fewer than the newcomer, so two addresses never take the
// same place back and forth. Otherwise the newcomer is told the renderer is
// busy.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace QuenzaWeb {

class QueueShares {
public:
    explicit QueueShares(std::int32_t places) : places_(places) {}
    QueueShares(const QueueShares&) = delete;
    QueueShares& operator=(const QueueShares&) = delete;

    // Asked, with the places its address would still hold, whether a
    // request gives its place up; false once its render has begun (it then
    // keeps the place). Called with the queue's lock held: it must not come
    // back into the queue.
    using GiveUp = std::function<bool(std::int32_t still_held)>;

    // One place of an address, given back when it goes out of scope (unless
    // it was given up to a newcomer, whose place it then is).
    class Place {
    public:
        Place(Place&& other) noexcept : shares_(other.shares_), id_(other.id_) { other.shares_ = nullptr; }
        Place& operator=(Place&&) = delete;
        Place(const Place&) = delete;
        ~Place();

    private:
        friend class QueueShares;
        Place(QueueShares& shares, std::uint64_t id) : shares_(&shares), id_(id) {}
        QueueShares* shares_;
        std::uint64_t id_;
    };

    // A place for `client`: a free one, else one given up as above; throws
    // QueueFullError when there is none for it.
    Place take(const std::string& client, GiveUp give_up);
    // How many places `client` holds.
    std::int32_t held(const std::string& client) const;
    // How many places are held.
    std::int32_t taken() const;

private:
    struct Holder {
        std::uint64_t id;
        std::string client;
        GiveUp give_up;
    };
    void give_back(std::uint64_t id);
    // Called with `mutex_` held.
    void hold(const std::string& client, std::uint64_t id, GiveUp give_up);
    void release(std::vector<Holder>::iterator holder);

    const std::int32_t places_;
    mutable std::mutex mutex_;
    std::vector<Holder> holders_;                         // in the order they came: the newest last
    std::unordered_map<std::string, std::int32_t> held_;  // addresses holding places only
    std::uint64_t next_id_ = 0;
};

}  // namespace QuenzaWeb
