/*
 * Turns manifest text and a flat array of floats into the bytes of a model file. buildModel strips
 * comments and passes each line that still has fields to one Builder, which checks the fields and
 * adds the operator to its ModelWriter. Lines are linked by tensor name through the Builder's map,
 * so a tensor must be made on an earlier line than the one that uses it. The first error throws
 * and ends the build, and no partial model is returned.
 */
#include "network_manifest.hpp"

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "model_writer.hpp"

namespace siamtrack_export {

namespace {

using mnn_engine::ModelWriter;

// One manifest line cut at whitespace. Field 0 is the operator, so its arguments count from 1, in
// the code and in error messages alike.
class Line {
public:
    Line(int number, const std::string& text) : number_(number) {
        std::istringstream in(text);
        std::string f;
        while (in >> f) fields_.push_back(f);
    }
    bool empty() const { return fields_.empty(); }
    std::size_t size() const { return fields_.size(); }
    // Needs a non-empty line, and so does fail(), which prints it; buildModel tests empty() before
    // it calls apply.
    const std::string& op() const { return fields_[0]; }

    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("manifest line " + std::to_string(number_) + " (" + op() +
                                 "): " + what);
    }
    void expectAtLeast(std::size_t n) const {
        // n includes the operator but the message does not: expectExactly(11) for conv reports
        // "expected 10 fields".
        if (fields_.size() < n) fail("expected at least " + std::to_string(n - 1) + " fields");
    }
    void expectExactly(std::size_t n) const {
        if (fields_.size() != n) fail("expected " + std::to_string(n - 1) + " fields");
    }
    // Callers check the field count first, so a short line gets a message with its line number
    // instead of the std::out_of_range of at().
    const std::string& text(std::size_t i) const { return fields_.at(i); }
    long integer(std::size_t i, long lo, long hi) const {
        const std::string& s = fields_.at(i);
        std::size_t used = 0;
        long v = 0;
        try {
            v = std::stol(s, &used);
        } catch (const std::exception&) {
            // stol throws when there are no digits or the value overflows. Zero never equals the
            // length of a non-empty field, so both cases end in the message below.
            used = 0;
        }
        // stol stops at the first character it cannot use: "12x" gives 12 with used = 2, and the
        // length 3 exposes the leftover.
        if (used != s.size() || s.empty()) fail("field " + std::to_string(i) + " '" + s + "' is not an integer");
        if (v < lo || v > hi)
            fail("field " + std::to_string(i) + " = " + s + " outside " + std::to_string(lo) +
                 ".." + std::to_string(hi));
        return v;
    }

private:
    int number_;
    std::vector<std::string> fields_;
};

// Holds what passes from one line to the next: the model so far, the tensor names and the number
// of outputs.
class Builder {
public:
    explicit Builder(const std::vector<float>& weights) : weights_(weights) {}

    void apply(const Line& l) {
        const std::string& op = l.op();
        if (op == "input") {
            l.expectExactly(6);
            define(l, l.text(1),
                   w_.input(l.text(1), {dim(l, 2), dim(l, 3), dim(l, 4), dim(l, 5)}));
        } else if (op == "conv") {
            l.expectExactly(11);
            mnn_engine::ConvSpec c;
            const int out = dim(l, 3), in = dim(l, 4), k = dim(l, 5);
            c.kernelH = c.kernelW = k;
            c.strideH = c.strideW = int(l.integer(6, 1, 64));
            c.padTop = c.padLeft = c.padBottom = c.padRight = int(l.integer(7, 0, 64));
            c.relu = l.integer(8, 0, 1) == 1;
            c.outputCount = out;
            c.inputCount = in;
            // For example, OUT 64, IN_C 32 and K 3 take 64 * 32 * 9 = 18432 weights and 64 biases.
            const std::size_t n = std::size_t(out) * std::size_t(in) * std::size_t(k) * std::size_t(k);
            define(l, l.text(1), w_.convolution(l.text(1), tensor(l, 2), c, slice(l, 9, n),
                                                slice(l, 10, std::size_t(out))));
        } else if (op == "maxpool") {
            l.expectExactly(6);
            mnn_engine::PoolSpec p;
            p.max = true;
            p.kernelH = p.kernelW = dim(l, 3);
            p.strideH = p.strideW = int(l.integer(4, 1, 64));
            p.padTop = p.padLeft = p.padBottom = p.padRight = int(l.integer(5, 0, 64));
            define(l, l.text(1), w_.pooling(l.text(1), tensor(l, 2), p));
        } else if (op == "add") {
            l.expectExactly(4);
            define(l, l.text(1), w_.eltwise(l.text(1), mnn_engine::EltwiseKind::Sum,
                                            {tensor(l, 2), tensor(l, 3)}));
        } else if (op == "concat") {
            // Five fields mean at least two inputs, which start at field 3, after the axis.
            l.expectAtLeast(5);
            std::vector<int> inputs;
            for (std::size_t i = 3; i < l.size(); ++i) inputs.push_back(tensor(l, i));
            define(l, l.text(1), w_.concat(l.text(1), inputs, int(l.integer(2, 0, 3))));
        } else if (op == "relu") {
            l.expectExactly(3);
            define(l, l.text(1), w_.relu(l.text(1), tensor(l, 2)));
        } else if (op == "slice") {
            l.expectAtLeast(6);
            std::vector<int> sizes;
            for (std::size_t i = 4; i < l.size(); ++i) sizes.push_back(dim(l, i));
            const int axis = int(l.integer(3, 0, 3));
            std::vector<int> parts =
                w_.slice(l.text(1), tensor(l, 2), axis, sizes, int(sizes.size()));
            // Only the pieces get names: after "slice s x 1 4 4" later lines can use s_0 and s_1,
            // but not s.
            for (std::size_t i = 0; i < parts.size(); ++i)
                define(l, l.text(1) + "_" + std::to_string(i), parts[i]);
        } else if (op == "reshape") {
            l.expectAtLeast(4);
            std::vector<int> dims;
            // dim starts at 1, so a 0 or -1 extent is refused, not inferred.
            for (std::size_t i = 3; i < l.size(); ++i) dims.push_back(dim(l, i));
            define(l, l.text(1), w_.reshape(l.text(1), tensor(l, 2), dims));
        } else if (op == "xcorr") {
            l.expectExactly(6);
            mnn_engine::ConvSpec c;
            // The line has no stride or pad fields, so these stay at the ConvSpec defaults.
            c.kernelH = c.kernelW = dim(l, 5);
            define(l, l.text(1), w_.convolutionDepthwiseInput(l.text(1), tensor(l, 2),
                                                              tensor(l, 3), dim(l, 4), c));
        } else if (op == "output") {
            l.expectExactly(2);
            w_.markOutput(tensor(l, 1));
            ++outputs_;
        } else {
            l.fail("unknown operator");
        }
    }

    std::vector<std::uint8_t> finish() const {
        if (outputs_ == 0) throw std::runtime_error("manifest lists no output");
        return w_.finish();
    }

private:
    // The upper limit of 1048576 keeps the narrowing to int lossless.
    static int dim(const Line& l, std::size_t i) { return int(l.integer(i, 1, 1 << 20)); }

    int tensor(const Line& l, std::size_t i) const {
        auto it = tensors_.find(l.text(i));
        if (it == tensors_.end()) l.fail("unknown tensor '" + l.text(i) + "'");
        return it->second;
    }
    // The operator is already in w_ when a duplicate name is found; this does no harm because the
    // throw abandons the whole Builder.
    void define(const Line& l, const std::string& name, int index) {
        if (!tensors_.emplace(name, index).second) l.fail("duplicate tensor '" + name + "'");
    }
    std::vector<float> slice(const Line& l, std::size_t field, std::size_t count) const {
        const long offset = l.integer(field, 0, 1L << 40);
        // The offset is tested first so that the unsigned subtraction cannot wrap. With 100
        // floats, offset 90 and count 20, 20 > 10 fails.
        if (std::size_t(offset) > weights_.size() || count > weights_.size() - std::size_t(offset))
            l.fail("weights " + std::to_string(offset) + "+" + std::to_string(count) +
                   " beyond the " + std::to_string(weights_.size()) + " floats of the weights file");
        return std::vector<float>(weights_.begin() + offset, weights_.begin() + offset + long(count));
    }

    // A reference, not a copy: the caller's vector must outlive the Builder.
    const std::vector<float>& weights_;
    ModelWriter w_;
    std::map<std::string, int> tensors_;
    int outputs_ = 0;
};

}  // namespace

std::vector<float> readWeights(const std::string& path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f) throw std::runtime_error("cannot read '" + path + "'");
    // The file was opened at its end, so this position is its size in bytes; -1 means failure. 12
    // bytes give 3 floats, while 10 are refused.
    const std::streamoff n = f.tellg();
    if (n < 0 || n % std::streamoff(sizeof(float)) != 0)
        throw std::runtime_error("'" + path + "' is not a whole number of float32 values");
    std::vector<float> v(std::size_t(n) / sizeof(float));
    // Back to the start, since reading from the end would yield nothing.
    f.seekg(0);
    f.read(reinterpret_cast<char*>(v.data()), std::streamsize(n));
    if (!f) throw std::runtime_error("cannot read '" + path + "'");
    return v;
}

std::vector<std::uint8_t> buildModel(const std::string& manifest,
                                     const std::vector<float>& weights) {
    Builder b(weights);
    std::istringstream in(manifest);
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        // Counted before blank and comment lines are skipped, so that error messages match the
        // line numbers of the manifest file.
        ++number;
        const std::size_t hash = text.find('#');
        if (hash != std::string::npos) text.erase(hash);
        Line line(number, text);
        if (!line.empty()) b.apply(line);
    }
    return b.finish();
}

}  // namespace siamtrack_export
