/*
 * Wraps one plug-in instance whose ports point straight into vectors the host owns, so callers
 * exchange data by writing input() and control() and reading output() around each run(). The
 * constructor does the set-up in a fixed order: find the plug-in, build the features, instantiate,
 * fetch the worker interface, connect the ports, then activate unless told to wait. Work that the
 * plug-in schedules is executed inside its own call, but the answers queue in responses until
 * activate() or run() hands them back. URIs become small integers through one table per host,
 * shared by the host's options and the plug-in.
 */
#ifndef VKR_BENCH_LV2HOST_H
#define VKR_BENCH_LV2HOST_H

// A small LV2 host for the benchmarks and the LV2 face's tests: loads one plug-in by URI
// through lilv (an installed one, or one from a given bundle folder), gives it the features it
// may ask for (a URID map, the block-length and rate options, a worker that runs scheduled
// work at once, in the calling thread, and delivers the responses after the block), connects
// every control input at its default, audio ports to buffers of one block and atom ports to
// empty sequences, activates it and runs it block by block.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstring>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace vkr::bench {

// The plug-in holds addresses of this object's members (feature structs, option values, port
// buffers), so the object has to stay where it was built for as long as the instance lives.
class Lv2Host {
public:
    // bundle: the folder of the bundle to load (with a trailing '/' or without); empty: every
    // installed one. Without start, the plug-in waits for activate(), so that controls can be
    // set before. Without tellBlockLength, the plug-in is not told the block length.
    Lv2Host(const std::string& uri, double rate, uint32_t blockSize, const std::string& bundle = "",
            bool start = true, bool tellBlockLength = true)
        : block(blockSize) {
        world = lilv_world_new();
        if (bundle.empty()) {
            lilv_world_load_all(world);
        } else {
            // A bundle URI has to end in a slash: "/x/amp.lv2" becomes "/x/amp.lv2/", and a folder
            // that already ends in one is passed unchanged.
            LilvNode* folder = lilv_new_file_uri(world, nullptr, (bundle.back() == '/' ? bundle : bundle + "/").c_str());
            lilv_world_load_bundle(world, folder);
            lilv_node_free(folder);
        }
        // The node serves just the lookup; the plug-in description found belongs to the world and
        // lasts until the world is freed.
        LilvNode* name = lilv_new_uri(world, uri.c_str());
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), name);
        lilv_node_free(name);
        if (!plugin)
            fail("not installed: " + uri);
        map.handle = this;
        map.map = &Lv2Host::mapUri;
        mapFeature = {LV2_URID__map, &map};
        schedule.handle = this;
        schedule.schedule_work = &Lv2Host::scheduleWork;
        scheduleFeature = {LV2_WORKER__schedule, &schedule};
        // Set before the options are built, which carry the addresses of these two members rather
        // than their values.
        blockLength = static_cast<int32_t>(blockSize);
        sampleRate = static_cast<float>(rate);
        const LV2_URID intType = mapUri(this, LV2_ATOM__Int);
        const LV2_URID floatType = mapUri(this, LV2_ATOM__Float);
        // Minimum, maximum and nominal length share one value, since the host announces a fixed
        // block size.
        for (const char* key : {LV2_BUF_SIZE__minBlockLength, LV2_BUF_SIZE__maxBlockLength,
                                LV2_BUF_SIZE__nominalBlockLength})
            if (tellBlockLength)
                options.push_back({LV2_OPTIONS_INSTANCE, 0, mapUri(this, key), sizeof(int32_t), intType,
                               &blockLength});
        options.push_back({LV2_OPTIONS_INSTANCE, 0, mapUri(this, LV2_PARAMETERS__sampleRate),
                           sizeof(float), floatType, &sampleRate});
        // A zeroed entry ends the option list. The list's address is taken after this last
        // push_back, because a later one could reallocate the array and leave the feature pointing
        // at the old storage.
        options.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
        optionsFeature = {LV2_OPTIONS__options, options.data()};
        boundedFeature = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
        // The feature list is an array of pointers ended by a null pointer.
        features = {&mapFeature, &scheduleFeature, &optionsFeature, &boundedFeature, nullptr};
        instance = lilv_plugin_instantiate(plugin, rate, features.data());
        if (!instance)
            fail("cannot be instantiated: " + uri);
        // Null when the plug-in offers no worker interface; scheduleWork() then refuses work and
        // deliverResponses() returns at once.
        worker = static_cast<const LV2_Worker_Interface*>(
            lilv_instance_get_extension_data(instance, LV2_WORKER__interface));
        connectPorts();
        if (start)
            activate();
    }
    // Deactivates before freeing the instance, and frees the instance before the world that holds
    // its plug-in's description.
    ~Lv2Host() {
        if (instance) {
            deactivate();
            lilv_instance_free(instance);
        }
        lilv_world_free(world);
    }

    void activate() {
        if (active)
            return;
        lilv_instance_activate(instance);
        active = true;
        // Work scheduled during activation has already run by now; its responses are delivered
        // here instead of waiting for the first block.
        deliverResponses();
    }
    void deactivate() {
        if (active)
            lilv_instance_deactivate(instance);
        active = false;
    }
    // Deleting the copy operations also keeps the compiler from supplying moves, either of which
    // would leave the plug-in pointing into another object.
    Lv2Host(const Lv2Host&) = delete;
    Lv2Host& operator=(const Lv2Host&) = delete;

    const LilvPlugin* description() const { return plugin; }
    LilvWorld* lilvWorld() const { return world; }
    // Lets callers connect ports to their own buffers. Running the instance directly through this
    // handle bypasses the atom resets and response delivery of run().
    LilvInstance* lilvInstance() const { return instance; }

    size_t inputs() const { return audioIn.size(); }
    size_t outputs() const { return audioOut.size(); }
    // Change the samples, not the vector's size: reallocation would leave the port connected to
    // the old storage.
    std::vector<float>& input(size_t i) { return audioIn[i]; }
    const std::vector<float>& output(size_t i) const { return audioOut[i]; }

    // The value of the control input with that symbol; throws when there is none.
    float& control(const std::string& symbol) {
        LilvNode* name = lilv_new_string(world, symbol.c_str());
        const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, name);
        lilv_node_free(name);
        if (!port)
            throw std::runtime_error("LV2 plug-in has no port " + symbol);
        // controls has one slot per port of whatever kind, so the port index addresses it
        // directly. The reference is the connected memory itself, and a value written there is
        // what the plug-in reads in the next block.
        return controls[lilv_port_get_index(plugin, port)];
    }

    // One block from the input buffers into the output buffers: frames (at most the block
    // size, unless the host's own buffers are connected) or the whole block.
    void run(uint32_t frames) {
        // Done before each block because the plug-in overwrites the output headers, and the
        // capacity they announce must be restored.
        for (auto& sequence : atomIn)
            resetInputSequence(sequence);
        for (auto& sequence : atomOut)
            resetOutputSequence(sequence);
        lilv_instance_run(instance, frames);
        deliverResponses();
    }
    void run() { run(block); }

private:
    // For use in the constructor before an instance exists: a constructor that throws gets no
    // destructor call, so the world has to be freed here.
    [[noreturn]] void fail(const std::string& what) {
        lilv_world_free(world);
        world = nullptr;
        throw std::runtime_error("LV2 plug-in " + what);
    }

    static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri) {
        auto* host = static_cast<Lv2Host*>(handle);
        auto it = host->urids.find(uri);
        if (it != host->urids.end())
            return it->second;
        // Ids start at 1 because 0 means "no URID". The constructor maps the Int type first and
        // Float second, giving 1 and 2; a URI seen again gets its earlier id.
        const LV2_URID id = static_cast<LV2_URID>(host->urids.size() + 1);
        host->urids.emplace(uri, id);
        return id;
    }

    static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle handle, uint32_t size,
                                          const void* data) {
        auto* host = static_cast<Lv2Host*>(handle);
        // While lilv_plugin_instantiate() is still running, instance and worker are both null, so
        // work scheduled from there is refused.
        if (!host->worker || !host->worker->work || !host->instance)
            return LV2_WORKER_ERR_UNKNOWN;
        return host->worker->work(lilv_instance_get_handle(host->instance), &Lv2Host::respond,
                                  host, size, data);
    }
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, uint32_t size,
                                     const void* data) {
        auto* host = static_cast<Lv2Host*>(handle);
        const auto* bytes = static_cast<const unsigned char*>(data);
        // Copies the bytes, since the plug-in's data need not outlive this call.
        host->responses.emplace_back(bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    }
    void deliverResponses() {
        if (!worker)
            return;
        LV2_Handle handle = lilv_instance_get_handle(instance);
        if (worker->work_response)
            for (const auto& response : responses)
                worker->work_response(handle, static_cast<uint32_t>(response.size()), response.data());
        // Emptied so that no response is delivered a second time after the next block.
        responses.clear();
        if (worker->end_run)
            worker->end_run(handle);
    }

    void resetInputSequence(std::vector<uint64_t>& buffer) {
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(buffer.data());
        // The size counts what follows the atom header: here the sequence body alone, meaning no
        // events.
        sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
        sequence->atom.type = mapUri(this, LV2_ATOM__Sequence);
        sequence->body.unit = 0;
        sequence->body.pad = 0;
    }
    void resetOutputSequence(std::vector<uint64_t>& buffer) {
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(buffer.data());
        // Before the run, the size of an output atom tells the plug-in how much room it has: 1024
        // words of 8 bytes less the 8-byte header leaves 8184.
        sequence->atom.size = static_cast<uint32_t>(buffer.size() * sizeof(uint64_t) - sizeof(LV2_Atom));
        sequence->atom.type = mapUri(this, LV2_ATOM__Chunk);
    }

    void connectPorts() {
        LilvNode* audio = lilv_new_uri(world, LV2_CORE__AudioPort);
        LilvNode* control = lilv_new_uri(world, LV2_CORE__ControlPort);
        LilvNode* atom = lilv_new_uri(world, LV2_ATOM__AtomPort);
        LilvNode* input = lilv_new_uri(world, LV2_CORE__InputPort);
        const uint32_t count = lilv_plugin_get_num_ports(plugin);
        std::vector<float> defaults(count, 0.0f);
        lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
        controls.assign(count, 0.0f);
        // Sized first, so the buffers do not move once connected.
        size_t ins = 0, outs = 0, atomIns = 0, atomOuts = 0;
        // The first pass counts ports by kind, the second connects them. Both go in port order, so
        // input(0) is the first audio input whatever its port index.
        for (uint32_t p = 0; p < count; ++p) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
            const bool in = lilv_port_is_a(plugin, port, input);
            if (lilv_port_is_a(plugin, port, audio))
                (in ? ins : outs)++;
            else if (lilv_port_is_a(plugin, port, atom))
                (in ? atomIns : atomOuts)++;
        }
        audioIn.assign(ins, std::vector<float>(block, 0.0f));
        audioOut.assign(outs, std::vector<float>(block, 0.0f));
        atomIn.assign(atomIns, std::vector<uint64_t>(1024, 0));
        atomOut.assign(atomOuts, std::vector<uint64_t>(1024, 0));
        ins = outs = atomIns = atomOuts = 0;
        for (uint32_t p = 0; p < count; ++p) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
            const bool in = lilv_port_is_a(plugin, port, input);
            void* where = nullptr;
            if (lilv_port_is_a(plugin, port, audio)) {
                where = in ? audioIn[ins++].data() : audioOut[outs++].data();
            } else if (lilv_port_is_a(plugin, port, atom)) {
                where = in ? atomIn[atomIns++].data() : atomOut[atomOuts++].data();
            } else if (lilv_port_is_a(plugin, port, control)) {
                controls[p] = defaults[p] == defaults[p] ? defaults[p] : 0.0f;  // NaN: none given
                where = &controls[p];
            }
            // A port that is neither audio, atom nor control is connected to null.
            lilv_instance_connect_port(instance, p, where);
        }
        for (LilvNode* node : {audio, control, atom, input})
            lilv_node_free(node);
    }

    uint32_t block;
    bool active = false;
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    LV2_URID_Map map{};
    LV2_Feature mapFeature{};
    LV2_Worker_Schedule schedule{};
    LV2_Feature scheduleFeature{};
    const LV2_Worker_Interface* worker = nullptr;
    // Filled by respond() while work runs and emptied by deliverResponses(), in order of arrival.
    std::vector<std::vector<unsigned char>> responses;
    int32_t blockLength = 0;
    float sampleRate = 0.0f;
    std::vector<LV2_Options_Option> options;
    LV2_Feature optionsFeature{};
    LV2_Feature boundedFeature{};
    std::vector<const LV2_Feature*> features;
    std::unordered_map<std::string, LV2_URID> urids;
    std::vector<float> controls;
    std::vector<std::vector<float>> audioIn, audioOut;
    // Made of 64-bit words because atoms need 8-byte alignment.
    std::vector<std::vector<uint64_t>> atomIn, atomOut;
};

} // namespace vkr::bench

#endif
