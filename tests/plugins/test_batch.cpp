// plugin_tex_doit_batch against n calls of plugin_tex_doit_r, bit for bit:
// every element of every record, the ones the calls leave untouched
// included, and the return value; for the shipped build, for the test copy
// on each noise path, and against the point-by-point build's single calls.
#include "plugin_fixture.h"

#include <array>
#include <cmath>
#include <fstream>
#include <thread>

namespace {

uint64_t rng = 0x2545F4914F6CDD1Dull;
uint32_t next_u32()
{
    rng = rng * 6364136223846793005ull + 1442695040888963407ull;
    return (uint32_t)(rng >> 32);
}
float uniform(float lo, float hi) { return lo + (hi - lo) * (float)(next_u32() >> 8) / 16777216.0f; }
float any_bits()
{
    uint32_t b = next_u32();
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// The common slots every plug-in's block starts with.
constexpr int kBumpSlot = 6, kTwoWaySlot = 8;

// A block with every widget at a random value in its range, "BumpMap" and
// the two-way filter chosen at random; now and then, as the fuzzers make
// them, one slot or every slot holding arbitrary bits.
Block random_block(const LoadedPlugin &p)
{
    Block b = p.defaults();
    for (int i = 0; i < p.info.nvars; i++) {
        const VarStruct &v = p.info.varstr[i];
        if (v.type == VT_FLOAT_NUMBER) {
            float f = uniform(v.min, v.max);
            std::memcpy(&b.slots[i], &f, 4);
        } else if (v.type != VT_LABEL) {
            b.slots[i] = (uint32_t)((int)v.min + (int)(next_u32() % (uint32_t)(v.max - v.min + 1)));
        }
    }
    b.slots[kBumpSlot] = next_u32() % 3 != 0;
    b.slots[kTwoWaySlot] = next_u32() % 3 == 0;
    const uint32_t wild = next_u32() % 12;
    if (wild == 0)
        b.slots[next_u32() % p.info.nvars] = next_u32();
    if (wild == 1)
        for (uint32_t &slot : b.slots)
            slot = next_u32();
    return b;
}

// A footprint vector: zero, small, ordinary, huge or negative, now and then
// arbitrary bits.
std::array<float, 3> footprint_vector()
{
    std::array<float, 3> v{};
    switch (next_u32() % 6) {
    case 0:
        break; // zero
    case 1:
        for (float &c : v)
            c = uniform(-1e-3f, 1e-3f);
        break;
    case 2:
        for (float &c : v)
            c = uniform(-0.3f, 0.3f);
        break;
    case 3:
        for (float &c : v)
            c = uniform(-1e30f, 1e30f);
        break;
    case 4:
        for (float &c : v)
            c = -uniform(0.0f, 2.0f);
        break;
    default:
        for (float &c : v)
            c = next_u32() % 4 ? uniform(-5.0f, 5.0f) : any_bits();
    }
    return v;
}

// The inputs of one batch. pass_dxt / pass_dyt: whether the arrays are
// handed over at all (null otherwise).
struct BatchInput {
    int stype = 0;
    Block block;
    int n = 0;
    bool pass_dxt = false, pass_dyt = false;
    std::vector<float> texvec, dxt, dyt;
};

BatchInput random_batch(const LoadedPlugin &p, int n)
{
    BatchInput in;
    in.stype = (int)(next_u32() % 4);
    in.block = random_block(p);
    in.n = n;
    const int mode = (int)(next_u32() % 4); // none, both, dxt only, dyt only
    in.pass_dxt = mode == 1 || mode == 2;
    in.pass_dyt = mode == 1 || mode == 3;
    const float scale = next_u32() % 4 == 0 ? 300.0f : 3.0f;
    const size_t floats = 3 * (size_t)(n > 0 ? n : 0);
    in.texvec.resize(floats);
    in.dxt.resize(floats);
    in.dyt.resize(floats);
    std::array<float, 3> dx = footprint_vector(), dy = footprint_vector();
    for (int i = 0; i < n; i++) {
        for (int k = 0; k < 3; k++)
            in.texvec[3 * i + k] = next_u32() % 97 == 0 ? any_bits() : uniform(-scale, scale);
        // Runs of samples share a footprint, as the pixels of a row do;
        // some neighbours differ in one component only.
        const uint32_t change = next_u32() % 6;
        if (change < 2) {
            dx = footprint_vector();
            dy = footprint_vector();
        } else if (change == 2) {
            (next_u32() % 2 ? dx : dy)[next_u32() % 3] = uniform(-0.5f, 0.5f);
        }
        std::memcpy(&in.dxt[3 * i], dx.data(), sizeof dx);
        std::memcpy(&in.dyt[3 * i], dy.data(), sizeof dy);
    }
    return in;
}

// Records prefilled with a pattern no plug-in writes (NaNs with distinct
// payloads), so that an element written where a call writes nothing shows.
std::vector<float> sentinel_records(int n)
{
    std::vector<float> out(8 * (size_t)(n > 0 ? n : 0));
    for (size_t i = 0; i < out.size(); i++) {
        const uint32_t b = 0x7fc00000u | (uint32_t)(i & 0x3fffff);
        std::memcpy(&out[i], &b, 4);
    }
    return out;
}

float *data_or_null(std::vector<float> &v, bool pass) { return pass ? v.data() : nullptr; }

// The batch through `batch`, the same samples one by one through `single`;
// every bit of the records and the return values must agree.
void expect_batch_as_single_calls(const LoadedPlugin &batch, const LoadedPlugin &single,
                                  BatchInput &in, const std::string &what)
{
    std::vector<float> got = sentinel_records(in.n), want = sentinel_records(in.n);
    const int ret = batch.doit_batch(in.stype, in.block.data(), in.n, in.texvec.data(),
                                     data_or_null(in.dxt, in.pass_dxt),
                                     data_or_null(in.dyt, in.pass_dyt), got.data());
    int single_ret = 0;
    for (int i = 0; i < in.n; i++) {
        const int r = single.doit_r(in.stype, in.block.data(), &in.texvec[3 * i],
                                    in.pass_dxt ? &in.dxt[3 * i] : nullptr,
                                    in.pass_dyt ? &in.dyt[3 * i] : nullptr, &want[8 * i]);
        ASSERT_TRUE(i == 0 || r == single_ret) << what << ": single calls disagree";
        single_ret = r;
    }
    ASSERT_EQ(ret, single_ret) << what << ", n " << in.n;
    for (int i = 0; i < in.n; i++)
        for (int k = 0; k < 8; k++)
            ASSERT_EQ(bits_of(got[8 * i + k]), bits_of(want[8 * i + k]))
                << what << ", n " << in.n << ", stype " << in.stype << ", sample " << i
                << ", element " << k << ": " << got[8 * i + k] << " vs " << want[8 * i + k];
    // Elements 1 to 4 are never written.
    const std::vector<float> untouched = sentinel_records(in.n);
    for (int i = 0; i < in.n; i++)
        for (int k = 1; k <= 4; k++)
            ASSERT_EQ(bits_of(got[8 * i + k]), bits_of(untouched[8 * i + k]))
                << what << ": sample " << i << " element " << k << " was written";
}

// Batch sizes: none, one, odd ones across several runs of noise lanes, 1000.
int batch_size(int round)
{
    switch (round % 5) {
    case 0:
        return round % 10 == 0 ? 0 : 1;
    case 1:
        return 2 * (int)(next_u32() % 40) + 3;
    case 2:
        return 2 * (int)(next_u32() % 200) + 41;
    case 3:
        return 1000;
    default:
        return 2 + (int)(next_u32() % 300);
    }
}

void expect_batches_as_single_calls(const char *deliverable, const LoadedPlugin &batch,
                                    const LoadedPlugin &single, int rounds)
{
    ASSERT_NE(batch.doit_batch, nullptr) << deliverable << " lacks plugin_tex_doit_batch";
    ASSERT_NE(single.doit_r, nullptr);
    for (int round = 0; round < rounds; round++) {
        BatchInput in = random_batch(batch, batch_size(round));
        expect_batch_as_single_calls(batch, single, in,
                                     std::string(deliverable) + " round " + std::to_string(round));
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

const char *const kDeliverables[] = {"harvoske", "quelmi", "pellosca", "delmorasquintava",
                                     "vamorela"};

class BatchEntry : public ::testing::TestWithParam<const char *> {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::ifstream(plugin_path(GetParam())).good()) << GetParam() << " is not built";
    }
};

class BatchEntryOnEachNoisePath
    : public ::testing::TestWithParam<std::tuple<const char *, NoiseLanes>> {};

} // namespace

TEST_P(BatchEntry, MatchesSingleCallsBitForBit)
{
    LoadedPlugin plugin(GetParam());
    expect_batches_as_single_calls(GetParam(), plugin, plugin, 120);
}

// The point-by-point build's batch entry is its single calls; the shipped
// batch must agree with that definition too.
TEST_P(BatchEntry, MatchesThePointByPointBuild)
{
    LoadedPlugin shipped(GetParam());
    LoadedPlugin plain(GetParam(), RTLD_NOW | RTLD_LOCAL, STRAIGHTFORWARD_PLUGIN_DIR);
    ASSERT_NE(shipped.handle, plain.handle);
    expect_batches_as_single_calls(GetParam(), shipped, plain, 60);
    expect_batches_as_single_calls(GetParam(), plain, plain, 10);
}

TEST_P(BatchEntry, EveryStypeBumpSettingAndFootprintKind)
{
    // The same samples under every combination, so that none is left to chance.
    LoadedPlugin plugin(GetParam());
    ASSERT_NE(plugin.doit_batch, nullptr);
    BatchInput base = random_batch(plugin, 77);
    base.block = plugin.defaults();
    const int stypes = plugin.info.stypes > 0 ? plugin.info.stypes : 1;
    for (int stype = 0; stype < stypes; stype++)
        for (int bump = 0; bump < 2; bump++)
            for (int two_way = 0; two_way < 2; two_way++)
                for (int mode = 0; mode < 4; mode++) {
                    BatchInput in = base;
                    in.stype = stype;
                    in.block.slots[kBumpSlot] = bump;
                    in.block.slots[kTwoWaySlot] = two_way;
                    in.pass_dxt = mode == 1 || mode == 2;
                    in.pass_dyt = mode == 1 || mode == 3;
                    expect_batch_as_single_calls(plugin, plugin, in,
                                                 "stype " + std::to_string(stype) + " bump " +
                                                     std::to_string(bump) + " two-way " +
                                                     std::to_string(two_way) + " footprint mode " +
                                                     std::to_string(mode));
                }
}

TEST_P(BatchEntry, NullArgumentsAndEmptyBatches)
{
    LoadedPlugin plugin(GetParam());
    ASSERT_NE(plugin.doit_batch, nullptr);
    Block block = plugin.defaults();
    float texvec[9] = {0.1f, 0.2f, 0.3f, 1, 2, 3, -4, 5, -6};
    const std::vector<float> fresh = sentinel_records(3);

    // n <= 0 touches nothing and returns 0, whatever the block says.
    for (int n : {0, -1, -1000}) {
        std::vector<float> out = fresh;
        EXPECT_EQ(plugin.doit_batch(0, block.data(), n, texvec, nullptr, nullptr, out.data()), 0);
        EXPECT_EQ(0, std::memcmp(out.data(), fresh.data(), out.size() * sizeof(float)));
    }
    // A null out writes nothing anywhere and returns 0, as a single call does.
    EXPECT_EQ(plugin.doit_batch(0, block.data(), 3, texvec, nullptr, nullptr, nullptr), 0);

    // A null block or texvec: element 0 of every record is 0, nothing else
    // is written, and each single call says the same.
    for (int which = 0; which < 2; which++) {
        std::vector<float> out = fresh, single = fresh;
        void *b = which == 0 ? nullptr : block.data();
        float *t = which == 0 ? texvec : nullptr;
        EXPECT_EQ(plugin.doit_batch(0, b, 3, t, nullptr, nullptr, out.data()), 0);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(plugin.doit_r(0, b, t, nullptr, nullptr, &single[8 * i]), 0);
            EXPECT_EQ(out[8 * i], 0.0f);
        }
        EXPECT_EQ(0, std::memcmp(out.data(), single.data(), out.size() * sizeof(float)));
    }
}

TEST_P(BatchEntry, SeveralThreadsAtOnce)
{
    // Two threads, one block, each its own records: the answers of one thread alone.
    LoadedPlugin plugin(GetParam());
    ASSERT_NE(plugin.doit_batch, nullptr);
    BatchInput in = random_batch(plugin, 600);
    in.block = plugin.defaults();
    in.pass_dxt = in.pass_dyt = true;
    std::vector<float> alone = sentinel_records(in.n);
    plugin.doit_batch(in.stype, in.block.data(), in.n, in.texvec.data(), in.dxt.data(),
                      in.dyt.data(), alone.data());
    std::vector<float> out[2] = {sentinel_records(in.n), sentinel_records(in.n)};
    auto work = [&](int t) {
        for (int repeat = 0; repeat < 20; repeat++)
            plugin.doit_batch(in.stype, in.block.data(), in.n, in.texvec.data(), in.dxt.data(),
                              in.dyt.data(), out[t].data());
    };
    std::thread other(work, 1);
    work(0);
    other.join();
    for (const auto &o : out)
        EXPECT_EQ(0, std::memcmp(o.data(), alone.data(), o.size() * sizeof(float)));
}

INSTANTIATE_TEST_SUITE_P(AllPlugins, BatchEntry, ::testing::ValuesIn(kDeliverables));

// The test copy of each plug-in on each machine path of the noise.
TEST_P(BatchEntryOnEachNoisePath, MatchesSingleCallsBitForBit)
{
    const auto [deliverable, lanes] = GetParam();
    LanesPlugin plugin(deliverable, lanes);
    if (!plugin.unavailable.empty())
        GTEST_SKIP() << plugin.unavailable;
    expect_batches_as_single_calls(deliverable, plugin, plugin, 80);
}

INSTANTIATE_TEST_SUITE_P(
    AllPlugins, BatchEntryOnEachNoisePath,
    ::testing::Combine(::testing::ValuesIn(kDeliverables), ::testing::ValuesIn(all_noise_lanes)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param)) + "_" +
               noise_lanes_name(std::get<1>(info.param));
    });
