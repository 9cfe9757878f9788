// C++ classes over the handle interface of siamtrack.h (header only; link the siamtrack
// library). Failures throw siamtrack::Error, which carries the SIAMTRACK_ERROR_* code and the
// library's message.
//
//     siamtrack::Model model("template.mnn", "search.mnn");   // weights loaded once
//     siamtrack::Tracker a(model), b(model);                   // one tracker per object
//     a.init(siamtrack::bgrImage(frame, width, height), {600, 300, 80, 120});
//     siamtrack_result r = a.update(siamtrack::bgrImage(next, width, height));
//     std::vector<siamtrack_result> both = siamtrack::updateMany({&a, &b}, image);  // one run
#ifndef SIAMTRACK_TRACKER_HPP
#define SIAMTRACK_TRACKER_HPP

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "siamtrack.h"

namespace siamtrack {

class Error : public std::runtime_error {
public:
    Error(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    // SIAMTRACK_ERROR_INVALID_ARGUMENT, _MODEL, _NOT_READY or _OTHER.
    int code() const noexcept { return code_; }

private:
    int code_;
};

namespace detail {

inline void check(int code) {
    if (code != SIAMTRACK_OK) {
        throw Error(code, siamtrack_last_error());
    }
}

}  // namespace detail

// A packed or strided frame of 3-byte B, G, R pixels (stride 0: rows packed).
inline siamtrack_image bgrImage(const unsigned char* data, int width, int height, int stride = 0) {
    return siamtrack_image{data, width, height, stride > 0 ? stride : width * 3, SIAMTRACK_BGR8};
}

// A loaded model pair. Copies share the same loaded weights; the weights are freed once the
// last copy and the last tracker made from them are gone.
class Model {
public:
    // threads: threads per network run, 0 for the default of 4.
    Model(const std::string& templatePath, const std::string& searchPath, int threads = 0) {
        siamtrack_model* model = nullptr;
        detail::check(siamtrack_model_load(templatePath.c_str(), searchPath.c_str(), threads, &model));
        model_.reset(model, siamtrack_model_release);
    }

    siamtrack_model* get() const noexcept { return model_.get(); }

private:
    std::shared_ptr<siamtrack_model> model_;
};

// One followed object. Movable, not copyable; one thread at a time.
class Tracker {
public:
    explicit Tracker(const Model& model) {
        detail::check(siamtrack_tracker_create(model.get(), &tracker_));
    }
    ~Tracker() { siamtrack_tracker_release(tracker_); }
    Tracker(Tracker&& other) noexcept : tracker_(std::exchange(other.tracker_, nullptr)) {}
    Tracker& operator=(Tracker&& other) noexcept {
        if (this != &other) {
            siamtrack_tracker_release(tracker_);
            tracker_ = std::exchange(other.tracker_, nullptr);
        }
        return *this;
    }
    Tracker(const Tracker&) = delete;
    Tracker& operator=(const Tracker&) = delete;

    struct Box {
        float x, y, width, height;
    };

    // Starts (or restarts) following box in frame.
    void init(const siamtrack_image& frame, const Box& box) {
        const float values[4] = {box.x, box.y, box.width, box.height};
        detail::check(siamtrack_tracker_init(tracker_, &frame, values));
    }

    // The object's box in frame and its score in [0, 1].
    siamtrack_result update(const siamtrack_image& frame) {
        siamtrack_result result{};
        detail::check(siamtrack_tracker_update(tracker_, &frame, &result));
        return result;
    }

    // Tracker options by name (see siamtrack_tracker_set_option); an unknown name or a value
    // out of range throws Error with SIAMTRACK_ERROR_INVALID_ARGUMENT and changes nothing.
    void setOption(const std::string& name, double value) {
        detail::check(siamtrack_tracker_set_option(tracker_, name.c_str(), value));
    }
    double option(const std::string& name) const {
        double value = 0.0;
        detail::check(siamtrack_tracker_get_option(tracker_, name.c_str(), &value));
        return value;
    }
    // The long-term mode ("long_term"): while the target is lost, update keeps its last
    // confident box and searches the whole frame for it.
    void setLongTerm(bool on) { setOption("long_term", on ? 1.0 : 0.0); }
    bool longTerm() const { return option("long_term") != 0.0; }
    // SIAMTRACK_STATE_TRACKING or SIAMTRACK_STATE_LOST after the latest init or update.
    int state() const { return siamtrack_tracker_state(tracker_); }
    bool lost() const { return state() == SIAMTRACK_STATE_LOST; }

    siamtrack_tracker* get() const noexcept { return tracker_; }

private:
    siamtrack_tracker* tracker_ = nullptr;
};

// Follows every tracker's object into frame in one batched run (siamtrack_tracker_update_many):
// result i is trackers[i]'s, exactly what trackers[i]->update(frame) would give. The trackers
// come from one model, have a target and are distinct; otherwise siamtrack::Error is thrown and
// no tracker changes.
inline std::vector<siamtrack_result> updateMany(const std::vector<Tracker*>& trackers,
                                                const siamtrack_image& frame) {
    std::vector<siamtrack_tracker*> handles;
    handles.reserve(trackers.size());
    for (Tracker* t : trackers) handles.push_back(t ? t->get() : nullptr);
    std::vector<siamtrack_result> results(trackers.size());
    detail::check(siamtrack_tracker_update_many(handles.data(), static_cast<int>(handles.size()),
                                                &frame, results.data()));
    return results;
}

// The same for a vector of trackers, in its order.
inline std::vector<siamtrack_result> updateMany(std::vector<Tracker>& trackers,
                                                const siamtrack_image& frame) {
    std::vector<Tracker*> pointers;
    pointers.reserve(trackers.size());
    for (Tracker& t : trackers) pointers.push_back(&t);
    return updateMany(pointers, frame);
}

}  // namespace siamtrack

#endif  // SIAMTRACK_TRACKER_HPP
