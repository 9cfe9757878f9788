#include "inference/tracking_session.hpp"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "inference/model_contract.hpp"
#include "tracker/context_side.hpp"

namespace siamtrack {

static_assert(sizeof(TrackingSession::clsBuffer) == clsBytes, "clsBuffer holds all of \"cls\"");
static_assert(sizeof(TrackingSession::locBuffer) == locBytes, "locBuffer holds all of \"loc\"");

namespace {

// Whole-number box component to a 32-bit integer: nearest, ties to even.
int roundToInt(double value, const char* component) {
    const double rounded = std::nearbyint(value);
    if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) {
        throw std::invalid_argument(std::string("start box ") + component +
                                    " is not a 32-bit integer value");
    }
    return static_cast<int>(rounded);
}

void applyDeviceKeyword(const std::string& device, MNN::ScheduleConfig& config) {
    if (device.size() != 3) {
        return;
    }
    if (device == "cpu") {
        config.type = MNN_FORWARD_CPU;
    }
    if (device == "gpu") {
        config.type = MNN_FORWARD_OPENCL;
    }
}

void applyPrecisionKeyword(const std::string& precision, MNN::BackendConfig& config) {
    if (precision.size() != 4) {
        return;
    }
    if (precision == "fp16") {
        config.precision = MNN::BackendConfig::Precision_Low;
    }
    if (precision == "half") {
        config.precision = MNN::BackendConfig::Precision_Normal;
    }
    if (precision == "fp32") {
        config.precision = MNN::BackendConfig::Precision_High;
    }
}

MNN::Session* openSession(MNN::Interpreter* net, const MNN::ScheduleConfig& config,
                          const MNN::RuntimeInfo& runtime, const std::string& path) {
    MNN::Session* session = net->createSession(config, runtime);
    if (!session) {
        throw std::runtime_error(path + ": cannot create a session for the model");
    }
    return session;
}

void releaseSession(MNN::Interpreter*& net, MNN::Session*& session) noexcept {
    if (net && session) {
        net->releaseSession(session);
    }
    session = nullptr;
    net = nullptr;
}

}  // namespace

TrackingSession::TrackingSession()
    : clsBuffer{},
      locBuffer{},
      templateNet(nullptr),
      templateSession(nullptr),
      searchNet(nullptr),
      searchSession(nullptr),
      templateInput(nullptr),
      templateOutput(nullptr),
      searchInput1(nullptr),
      searchInput2(nullptr),
      clsOutput(nullptr),
      locOutput(nullptr),
      lastBox(0.0, 0.0, 0.0, 0.0) {
    // Schedule defaults: nothing saved, CPU, 4 threads, empty path in Op mode, CPU as backup,
    // no backend options yet.
    scheduleConfig.saveTensors.clear();
    scheduleConfig.type = MNN_FORWARD_CPU;
    scheduleConfig.numThread = 4;
    scheduleConfig.path.inputs.clear();
    scheduleConfig.path.outputs.clear();
    scheduleConfig.path.mode = MNN::ScheduleConfig::Path::Op;
    scheduleConfig.backupType = MNN_FORWARD_CPU;
    scheduleConfig.backendConfig = nullptr;

    backendConfig.memory = MNN::BackendConfig::Memory_Normal;
    backendConfig.power = MNN::BackendConfig::Power_Normal;
    backendConfig.precision = MNN::BackendConfig::Precision_Normal;
    backendConfig.sharedContext = nullptr;

    tracker = std::make_unique<TrackerSiamRPNPP>();
}

TrackingSession::~TrackingSession() {
    release();
    tracker.reset();
    searchPatch.release();
    scheduleConfig.path.inputs.clear();
    scheduleConfig.path.inputs.shrink_to_fit();
    scheduleConfig.path.outputs.clear();
    scheduleConfig.path.outputs.shrink_to_fit();
    scheduleConfig.saveTensors.clear();
    scheduleConfig.saveTensors.shrink_to_fit();
    scheduleConfig.backendConfig = nullptr;
}

void TrackingSession::release() noexcept {
    templateInputHost.reset();
    templateFeature.reset();
    searchInput2Host.reset();
    clsHost.reset();
    locHost.reset();

    templateInput = nullptr;
    templateOutput = nullptr;
    searchInput1 = nullptr;
    searchInput2 = nullptr;
    clsOutput = nullptr;
    locOutput = nullptr;

    if (models_) {
        const std::lock_guard<std::mutex> lock(models_->sessionsLock);
        releaseSession(searchNet, searchSession);
        releaseSession(templateNet, templateSession);
    }
    templateNet = searchNet = nullptr;
    templateSession = searchSession = nullptr;
    models_.reset();
    hasTarget_ = false;
}

bool TrackingSession::isOpen() const {
    return templateNet && templateSession && searchNet && searchSession && templateInput &&
           templateInputHost && templateOutput && templateFeature && searchInput1 &&
           searchInput2 && searchInput2Host && clsOutput && clsHost && locOutput && locHost;
}

void TrackingSession::open(std::shared_ptr<ModelPair> models) {
    if (!models || !models->templateNet || !models->searchNet) {
        throw std::invalid_argument("no model pair to open");
    }
    const std::string precision = "fp32";
    const std::string device = "cpu";
    scheduleConfig.numThread = models->threads;
    applyDeviceKeyword(device, scheduleConfig);
    applyPrecisionKeyword(precision, backendConfig);
    backendConfig.memory = MNN::BackendConfig::Memory_Normal;
    backendConfig.power = MNN::BackendConfig::Power_Normal;
    scheduleConfig.backendConfig = &backendConfig;

    // Nothing of an earlier open is used again: release it before building the new set.
    release();
    try {
        std::vector<MNN::ScheduleConfig> configs(1, scheduleConfig);
        const MNN::RuntimeInfo runtime = MNN::Interpreter::createRuntime(configs);
        configs.clear();

        const std::string& templatePath = models->templatePath;
        const std::string& searchPath = models->searchPath;
        models_ = std::move(models);
        {
            const std::lock_guard<std::mutex> lock(models_->sessionsLock);
            templateNet = models_->templateNet.get();
            templateSession = openSession(templateNet, scheduleConfig, runtime, templatePath);
            searchNet = models_->searchNet.get();
            searchSession = openSession(searchNet, scheduleConfig, runtime, searchPath);
        }

        templateInput = findInput(templateNet, templateSession, nullptr, templatePath);
        templateInputHost.reset(new MNN::Tensor(templateInput, MNN::Tensor::TENSORFLOW, true));
        requireFloatBytes(*templateInputHost, templateInputBytes, templatePath,
                          "the first input tensor");

        templateOutput = findOutput(templateNet, templateSession, nullptr, templatePath);
        templateFeature.reset(new MNN::Tensor(templateOutput, MNN::Tensor::CAFFE, true));
        requireFloatBytes(*templateFeature, templateFeature->size(), templatePath,
                          "the first output tensor");

        searchInput1 = findInput(searchNet, searchSession, "input1", searchPath);
        const MNN::Tensor input1Layout(searchInput1, MNN::Tensor::CAFFE, false);
        const halide_type_t input1Type = input1Layout.getType();
        if (templateFeature->size() <= 0 || input1Type.code != halide_type_float ||
            input1Type.bits != 32 || input1Layout.shape() != templateFeature->shape()) {
            throw std::runtime_error(searchPath + ": input tensor \"input1\" (" +
                                     std::to_string(elementCount(input1Layout)) +
                                     " elements) does not match the first output tensor of " +
                                     templatePath + " (" +
                                     std::to_string(elementCount(*templateFeature)) +
                                     " 32-bit floats)");
        }

        searchInput2 = findInput(searchNet, searchSession, "input2", searchPath);
        searchInput2Host.reset(new MNN::Tensor(searchInput2, MNN::Tensor::TENSORFLOW, true));
        requireFloatBytes(*searchInput2Host, searchInput2Bytes, searchPath,
                          "input tensor \"input2\"");

        clsOutput = findOutput(searchNet, searchSession, "cls", searchPath);
        clsHost.reset(new MNN::Tensor(clsOutput, MNN::Tensor::CAFFE, true));
        requireFloatBytes(*clsHost, clsBytes, searchPath, "output tensor \"cls\"");

        locOutput = findOutput(searchNet, searchSession, "loc", searchPath);
        locHost.reset(new MNN::Tensor(locOutput, MNN::Tensor::CAFFE, true));
        requireFloatBytes(*locHost, locBytes, searchPath, "output tensor \"loc\"");
    } catch (...) {
        release();
        throw;
    }
}

void TrackingSession::init(cv::Mat frame, const cv::Rect2d& box) {
    if (!isOpen()) {
        throw NotReadyError("init needs open models");
    }
    const cv::Rect intBox(roundToInt(box.x, "x"), roundToInt(box.y, "y"),
                          roundToInt(box.width, "width"), roundToInt(box.height, "height"));
    // The tracker refuses an unusable box before it changes anything.
    const cv::Mat templatePatch = static_cast<Tracker&>(*tracker).init(frame, intBox);
    hasTarget_ = false;

    const std::size_t bytes = static_cast<std::size_t>(templateInputHost->size());
    if (templatePatch.type() != CV_32FC3 || !templatePatch.isContinuous() ||
        templatePatch.total() * templatePatch.elemSize() != bytes) {
        throw std::runtime_error("the tracker's template patch is not a continuous "
                                 "127 x 127 CV_32FC3 matrix");
    }
    std::memcpy(templateInputHost->host<void>(), templatePatch.data, bytes);
    templateInput->copyFromHostTensor(templateInputHost.get());
    templateNet->runSession(templateSession);
    templateOutput->copyToHostTensor(templateFeature.get());
    hasTarget_ = true;
    longTerm_.started();
}

cv::Rect2d TrackingSession::update(cv::Mat frame) {
    if (!hasTarget()) {
        throw NotReadyError("update needs a successful init");
    }
    if (longTerm_.searching()) {
        return searchLost(frame);
    }
    Tracker& t = *tracker;
    const siamtrack::tracker::TargetGeometry before = siamtrack::tracker::geometryOf(t);
    searchPatch = t.getSearchPatch(frame);
    runSearchNetwork();
    t.track(frame, clsBuffer, locBuffer);
    longTerm_.afterTracked(t, before);
    lastBox = t.bbox;
    return lastBox;
}

void TrackingSession::runSearchNetwork() {
    if (!isOpen()) {
        throw NotReadyError("the search model is not open");
    }
    const cv::Mat& patch = searchPatch;
    const std::size_t patchBytes = static_cast<std::size_t>(searchInput2Host->size());
    if (patch.type() != CV_32FC3 || !patch.isContinuous() ||
        patch.total() * patch.elemSize() != patchBytes) {
        throw std::runtime_error("the search patch is not a continuous 287 x 287 CV_32FC3 matrix");
    }

    searchInput1->copyFromHostTensor(templateFeature.get());
    std::memcpy(searchInput2Host->host<void>(), patch.data, patchBytes);
    searchInput2->copyFromHostTensor(searchInput2Host.get());
    searchNet->runSession(searchSession);
    clsOutput->copyToHostTensor(clsHost.get());
    locOutput->copyToHostTensor(locHost.get());
    std::memcpy(clsBuffer, clsHost->host<void>(), clsBytes);
    std::memcpy(locBuffer, locHost->host<void>(), locBytes);
}

cv::Rect TrackingSession::searchRegion(cv::Size frameSize) const {
    if (hasTarget() && longTerm_.searching()) {
        return cv::Rect(0, 0, std::max(frameSize.width, 0), std::max(frameSize.height, 0));
    }
    const cv::Rect2d& b = tracker->bbox;
    const int side = searchSideOf(contextSideOf(b.width, b.height), tracker->exemplarSize,
                                  tracker->instanceSize);
    // The crop's square is centred on the middle of the box's pixel span; a margin of two
    // pixels on every side covers the rounding of its corner.
    const double cx = b.x + (b.width - 1.0) * 0.5;
    const double cy = b.y + (b.height - 1.0) * 0.5;
    const double half = (static_cast<double>(side) + 1.0) * 0.5 + 2.0;
    const double x0 = std::max(std::floor(cx - half), 0.0);
    const double y0 = std::max(std::floor(cy - half), 0.0);
    const double x1 = std::min(std::ceil(cx + half) + 1.0, static_cast<double>(frameSize.width));
    const double y1 = std::min(std::ceil(cy + half) + 1.0, static_cast<double>(frameSize.height));
    if (!(x1 > x0 && y1 > y0)) {
        return cv::Rect();
    }
    return cv::Rect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                    static_cast<int>(y1 - y0));
}

}  // namespace siamtrack
