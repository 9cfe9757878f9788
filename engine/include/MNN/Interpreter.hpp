// MNN::Interpreter: loads a model in MNN's model format and runs sessions on it (the subset of
// MNN's C++ API that the built-in engine provides, with MNN's names and signatures).
//
//     MNN::ScheduleConfig config;                 // CPU, 4 threads
//     MNN::RuntimeInfo runtime = MNN::Interpreter::createRuntime({config});
//     std::unique_ptr<MNN::Interpreter> net(MNN::Interpreter::createFromFile("search.mnn"));
//     MNN::Session* session = net->createSession(config, runtime);
//     MNN::Tensor* input = net->getSessionInput(session, "input2");
//     ... fill input through a host tensor and copyFromHostTensor ...
//     net->runSession(session);
//     MNN::Tensor* cls = net->getSessionOutput(session, "cls");
//
// The built-in engine differs from MNN in how it reports failures: createFromFile,
// createFromBuffer and createSession throw std::runtime_error naming the file and the problem
// (an unreadable or malformed file, an unsupported operator, a shape that cannot be inferred)
// instead of returning null. Every forward type runs on the CPU with numThread threads: the
// caller's and numThread - 1 workers of the session, which are parked between runs and never
// run engine code outside runSession. Shapes are fixed when the session is created.
//
// The weights are loaded and packed once per interpreter and shared by all of its sessions; a
// session adds only its own tensors, scratch memory and workers. Different sessions of one
// interpreter may run at the same time on different threads; one session runs on one thread at
// a time, and createSession and releaseSession must not overlap with any other call on the
// interpreter.
#ifndef Interpreter_hpp
#define Interpreter_hpp

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <MNN/ErrorCode.hpp>
#include <MNN/MNNForwardType.h>
#include <MNN/Tensor.hpp>

namespace mnn_engine {
struct InterpreterAccess;  // the engine's own options (mnn_engine/session_options.hpp)
}

namespace MNN {

struct ScheduleConfig {
    // Names of intermediate tensors to keep (the built-in engine keeps all of them).
    std::vector<std::string> saveTensors;
    MNNForwardType type = MNN_FORWARD_CPU;
    int numThread = 4;

    struct Path {
        std::vector<std::string> inputs;
        std::vector<std::string> outputs;
        enum Mode { Op = 0, Tensor = 1 };
        Mode mode = Op;
    };
    Path path;

    MNNForwardType backupType = MNN_FORWARD_CPU;
    BackendConfig* backendConfig = nullptr;
};

class Session;
struct Content;
class Tensor;
class Backend;
class Runtime;

typedef std::pair<std::map<MNNForwardType, std::shared_ptr<Runtime>>, std::shared_ptr<Runtime>>
    RuntimeInfo;

// Called before and after each operator of a run with the operator's tensors and its label
// "'name' (Type)". The built-in engine passes no tensors (the list is empty).
typedef std::function<bool(const std::vector<Tensor*>&, const std::string&)> TensorCallBack;

class MNN_PUBLIC Interpreter {
public:
    // Reads and checks a model file. Throws std::runtime_error naming the file and the problem.
    static Interpreter* createFromFile(const char* file);
    // The same for a model held in memory (the buffer is copied).
    static Interpreter* createFromBuffer(const void* buffer, size_t size);
    ~Interpreter();

    enum SessionMode {
        Session_Debug = 0,
        Session_Release = 1,
        Session_Input_Inside = 2,
        Session_Input_User = 3,
    };
    // Accepted for compatibility; the built-in engine behaves the same in every mode.
    void setSessionMode(SessionMode mode);

public:
    // Runtime information for sessions created with these configurations.
    static RuntimeInfo createRuntime(const std::vector<ScheduleConfig>& configs);

    // A session of this model: shapes inferred, memory allocated once. The session belongs to
    // the interpreter. Throws std::runtime_error when the model cannot run.
    Session* createSession(const ScheduleConfig& config);
    Session* createSession(const ScheduleConfig& config, const RuntimeInfo& runtime);

    // Frees a session of this interpreter; false when the session is not one of its own.
    bool releaseSession(Session* session);

    // Shapes are fixed at session creation; the session only forgets the results it kept
    // between runs (see runSession).
    void resizeSession(Session* session);

    // Drops the model buffer; sessions already created keep running, new ones cannot be made.
    void releaseModel();

    std::pair<const void*, size_t> getModelBuffer() const;

    // Runs the session; the outputs are complete when it returns. Allocates nothing.
    // Operators that depend on one input alone (or on constants alone) are skipped when that
    // input holds the same bytes as at the last complete run that computed them, however it
    // was written; the outputs are bit for bit those of computing everything.
    ErrorCode runSession(Session* session) const;

    // Runs the session calling `before` ahead of each operator (false skips the operator) and
    // `end` after it (false stops the run); for timing operators. Every operator is computed
    // and nothing is kept for the next run. `sync` is accepted for
    // compatibility: every operator has finished when `end` is called.
    ErrorCode runSessionWithCallBack(const Session* session, const TensorCallBack& before,
                                     const TensorCallBack& end, bool sync = false) const;

    // The session's input (output) of the given name, or its first when name is null; null
    // when there is no such tensor.
    Tensor* getSessionInput(const Session* session, const char* name);
    Tensor* getSessionOutput(const Session* session, const char* name);

    const std::map<std::string, Tensor*>& getSessionOutputAll(const Session* session) const;
    const std::map<std::string, Tensor*>& getSessionInputAll(const Session* session) const;

    // The model's business code (its bizCode field), empty when it has none.
    const char* bizCode() const;

private:
    friend struct ::mnn_engine::InterpreterAccess;
    static Interpreter* createFromBufferInternal(Content* net);

    Content* mNet = nullptr;
    explicit Interpreter(Content* net);

    Interpreter(const Interpreter&) = delete;
    Interpreter(const Interpreter&&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&&) = delete;
};

}  // namespace MNN

#endif
