// Failure paths, concurrent callers and bad input across the whole library (cpu backend).
//
// The failure sweep finds every allocation and copy a routine makes from the CPU runtime's own
// call counters, fails each of them once, and checks the outcome: the documented line or
// status, the caller's data intact, and no device allocation or byte left behind.
#include "test_support.hpp"

#include <atomic>
#include <climits>
#include <cstring>
#include <functional>
#include <thread>

using namespace orvcuda;
using orvtest::capture_stdout;

namespace {

const std::string oom = cudaGetErrorString(cudaErrorMemoryAllocation);
const std::string bad_value = cudaGetErrorString(cudaErrorInvalidValue);

// The inputs a routine works on, made fresh for every run.
struct inputs {
    std::vector<float> host = std::vector<float>(3000);
    float* dev = nullptr;
    int seed = 11;
    long seed64 = 12;
    cuarray<float> array;
    cuarray<float>* mirror = nullptr;
    curarray<int>* ragged = nullptr;

    inputs() {
        for (std::size_t i = 0; i < host.size(); ++i) host[i] = (float)(i % 97) - 40.0f;
        cudaMalloc(&dev, host.size() * sizeof(float));
        cudaMemcpy(dev, host.data(), host.size() * sizeof(float), cudaMemcpyHostToDevice);
        array.resize(50);
        for (int i = 0; i < 50; ++i) array.data[i] = (float)i;
    }
    ~inputs() {
        array.device_free(&mirror);
        if (ragged != nullptr) {
            curarray_release(ragged);
            delete ragged;
        }
        cudaFree(dev);
    }
    std::vector<float> device_contents() const {
        std::vector<float> v(host.size());
        cudaMemcpy(v.data(), dev, v.size() * sizeof(float), cudaMemcpyDeviceToHost);
        return v;
    }
    void make_ragged(bool with_gpu_side) {
        ragged = new curarray<int>;
        curarray_init(ragged, 4);
        for (int j = 0; j < 4; ++j) {
            curarray_resize_array(ragged, j, j + 1);
            for (int k = 0; k <= j; ++k) ragged->hostarr[j][k] = 10 * j + k;
        }
        if (with_gpu_side) curarray_device_new(ragged);
        curarray_resize_array(ragged, 2, 6);  // one buffer for push to replace
    }
};

// A routine under test: how to prepare it, run it, and judge a run in which one call failed.
struct routine {
    const char* name;
    std::function<void(inputs&)> prepare;
    std::function<void(inputs&)> run;
    std::function<void(inputs&, const std::string& out, cudaError_t code)> judge;
};

void expect_line(const std::string& out, const char* name, cudaError_t code) {
    EXPECT_EQ(out, std::string("orvcu::") + name + " error: " + cudaGetErrorString(code) + "\n");
}

int status_of_last = 0;  // what the last mirror or ragged operation returned
int failed_site = 0;     // which call of its kind the sweep made fail in the run judged (from 1)

int mirror_length(const cuarray<float>* mirror) {
    detail::cuarray_record<float> h{-1, nullptr};
    cudaMemcpy(&h, mirror, sizeof h, cudaMemcpyDeviceToHost);
    return h.length;
}

std::vector<float> mirror_elements(const cuarray<float>* mirror) {
    detail::cuarray_record<float> h{0, nullptr};
    if (cudaMemcpy(&h, mirror, sizeof h, cudaMemcpyDeviceToHost) != cudaSuccess) return {};
    std::vector<float> v((std::size_t)h.length);
    cudaMemcpy(v.data(), h.data, v.size() * sizeof(float), cudaMemcpyDeviceToHost);
    return v;
}

std::vector<float> iota_from(float first, int n) {
    std::vector<float> v((std::size_t)n);
    for (int i = 0; i < n; ++i) v[(std::size_t)i] = first + (float)i;
    return v;
}

// The host side of a ragged array: every sub-array's elements.
std::vector<std::vector<int>> host_side(const curarray<int>* a) {
    std::vector<std::vector<int>> v;
    for (int j = 0; j < a->N; ++j)
        v.emplace_back(a->hostarr[j], a->hostarr[j] + (a->hostarr[j] ? a->Narr[j] : 0));
    return v;
}

std::vector<routine> routines() {
    auto nothing = [](inputs&) {};
    return {
        {"dbuff_sum", nothing,
         [](inputs& in) { status_of_last = (int)dbuff_sum(in.dev, (int)in.host.size()); },
         [](inputs& in, const std::string& out, cudaError_t code) {
             expect_line(out, "dbuff_sum", code);
             EXPECT_EQ(status_of_last, 0);
             EXPECT_EQ(in.device_contents(), in.host);
         }},
        {"dbuff_minmax", nothing,
         [](inputs& in) {
             float mn = 5, mx = 5;
             dbuff_minmax(in.dev, (int)in.host.size(), &mn, &mx);
             status_of_last = (mn == 0.0f && mx == 0.0f) ? 0 : 1;
         },
         [](inputs& in, const std::string& out, cudaError_t code) {
             expect_line(out, "dbuff_minmax", code);
             EXPECT_EQ(status_of_last, 0);
             EXPECT_EQ(in.device_contents(), in.host);
         }},
        {"dbuff_rand_dpr32", nothing,
         [](inputs& in) { dbuff_rand_dpr32(in.dev, (int)in.host.size(), &in.seed, 4, 32); },
         [](inputs& in, const std::string& out, cudaError_t code) {
             expect_line(out, "dbuff_rand_dpr32", code);
             EXPECT_EQ(in.seed, 11);
             EXPECT_EQ(in.device_contents(), in.host);
         }},
        {"dbuff_rand_dpr32n", nothing,
         [](inputs& in) { dbuff_rand_dpr32n(in.dev, (int)in.host.size(), &in.seed, 4, 32); },
         [](inputs& in, const std::string& out, cudaError_t code) {
             expect_line(out, "dbuff_rand_dpr32", code);
             EXPECT_EQ(in.seed, 11);
             EXPECT_EQ(in.device_contents(), in.host);
         }},
        {"dbuff_rand_dpr64", nothing,
         [](inputs& in) { dbuff_rand_dpr64(in.dev, (int)in.host.size(), &in.seed64, 4, 32); },
         [](inputs& in, const std::string& out, cudaError_t code) {
             expect_line(out, "dbuff_rand_dpr64", code);
             EXPECT_EQ(in.seed64, 12);
             EXPECT_EQ(in.device_contents(), in.host);
         }},
        {"device_send (new mirror)", nothing,
         [](inputs& in) { status_of_last = in.array.device_send(&in.mirror); },
         [](inputs& in, const std::string& out, cudaError_t) {
             EXPECT_EQ(out, "");
             EXPECT_LT(status_of_last, 0);
             EXPECT_EQ(in.array.length, 50);
             EXPECT_EQ(in.array.data[49], 49.0f);
         }},
        // The send makes two copies: the header read back, then the new elements. An unreadable
        // header has the mirror rebuilt, and the send is complete; a failed element copy is -1
        // and leaves the mirror as it was.
        {"device_send (same length)",
         [](inputs& in) {
             in.array.device_send(&in.mirror);
             for (int i = 0; i < 50; ++i) in.array.data[i] = 100.0f + (float)i;
         },
         [](inputs& in) { status_of_last = in.array.device_send(&in.mirror); },
         [](inputs& in, const std::string& out, cudaError_t) {
             EXPECT_EQ(out, "");
             ASSERT_TRUE(failed_site == 1 || failed_site == 2) << failed_site;
             EXPECT_EQ(status_of_last, failed_site == 1 ? 1 : -1);
             EXPECT_EQ(mirror_elements(in.mirror), iota_from(failed_site == 1 ? 100.0f : 0.0f, 50));
             EXPECT_EQ(in.array.data[49], 149.0f);
         }},
        {"_device_send_overwrite", [](inputs& in) { in.array.device_send(&in.mirror); },
         [](inputs& in) { status_of_last = in.array._device_send_overwrite(&in.mirror); },
         [](inputs&, const std::string& out, cudaError_t) {
             EXPECT_EQ(out, "");
             EXPECT_LT(status_of_last, 0);
         }},
        // The only copy reads the header back; without it the mirror is kept for a retry.
        {"device_free", [](inputs& in) { in.array.device_send(&in.mirror); },
         [](inputs& in) { in.array.device_free(&in.mirror); },
         [](inputs& in, const std::string& out, cudaError_t) {
             EXPECT_EQ(out, "");
             EXPECT_EQ(mirror_length(in.mirror), 50);
         }},
        {"curarray_device_new", [](inputs& in) { in.make_ragged(false); },
         [](inputs& in) { status_of_last = curarray_device_new(in.ragged); },
         [](inputs& in, const std::string&, cudaError_t) {
             EXPECT_LT(status_of_last, 0);
             EXPECT_EQ(in.ragged->devptr, nullptr);
             EXPECT_EQ(in.ragged->hostarr[3][3], 33);
         }},
        {"curarray_push", [](inputs& in) { in.make_ragged(true); },
         [](inputs& in) { status_of_last = curarray_push(in.ragged); },
         [](inputs& in, const std::string& out, cudaError_t) {
             EXPECT_LT(status_of_last, 0);
             EXPECT_EQ(out.rfind("curarray_push cuda error: :", 0), 0u) << out;
             EXPECT_EQ(in.ragged->hostarr[3][3], 33);  // the host side is the authority
         }},
        // Seven copies: the record, the two tables, then each of the four sub-arrays. Without
        // the record or a table the host keeps everything (sub-array 2 holds six elements there,
        // three on the GPU); once the tables are in, the GPU's lengths are adopted, and a failed
        // sub-array copy leaves that sub-array's host elements as they were.
        {"curarray_pull", [](inputs& in) { in.make_ragged(true); },
         [](inputs& in) { status_of_last = curarray_pull(in.ragged); },
         [](inputs& in, const std::string& out, cudaError_t code) {
             const std::string why = std::string(" :") + cudaGetErrorString(code) + "\n";
             std::vector<std::vector<int>> want = {
                 {0}, {10, 11}, {20, 21, 22, 0, 0, 0}, {30, 31, 32, 33}};
             ASSERT_TRUE(failed_site >= 1 && failed_site <= 7) << failed_site;
             if (failed_site <= 3) {
                 EXPECT_EQ(out, (failed_site == 1 ? "dbg2" : "dbg3") + why);
                 EXPECT_EQ(status_of_last, -2);
             } else {
                 const int j = failed_site - 4;
                 EXPECT_EQ(out, std::to_string(j) + " dbg " + std::to_string(j + 1) + why);
                 EXPECT_EQ(status_of_last, -5);
                 want[2].resize(3);
                 // Sub-array 2 was reallocated to the GPU length before its copy failed.
                 if (j == 2)
                     std::copy(in.ragged->hostarr[2], in.ragged->hostarr[2] + 3, want[2].begin());
             }
             EXPECT_EQ(host_side(in.ragged), want);
             EXPECT_EQ(in.ragged->N, 4);
         }},
        // A delete that cannot read the GPU record changes nothing, so a later one can finish.
        {"curarray_device_delete", [](inputs& in) { in.make_ragged(true); },
         [](inputs& in) { status_of_last = curarray_device_delete(in.ragged); },
         [](inputs& in, const std::string&, cudaError_t) {
             EXPECT_LT(status_of_last, 0);
             EXPECT_NE(in.ragged->devptr, nullptr);
             EXPECT_EQ(curarray_device_delete(in.ragged), 1);
         }},
    };
}

enum class site { allocation, copy };

std::uint64_t counter(site s) {
    return s == site::allocation ? cpurt::allocation_calls() : cpurt::copy_calls();
}

// Calls of kind s that r.run makes.
std::uint64_t sites_of(const routine& r, site s) {
    inputs in;
    r.prepare(in);
    const std::uint64_t before = counter(s);
    capture_stdout([&] { r.run(in); });
    const std::uint64_t n = counter(s) - before;
    cudaGetLastError();
    return n;
}

}  // namespace

TEST(Reliability, EveryAllocationAndCopyFailsOnceWithTheDocumentedOutcome) {
    std::uint64_t total_alloc = 0, total_copy = 0;
    for (const routine& r : routines()) {
        for (site s : {site::allocation, site::copy}) {
            const std::uint64_t n_sites = sites_of(r, s);
            (s == site::allocation ? total_alloc : total_copy) += n_sites;
            // One past the last site nothing fails: the count is complete.
            for (std::uint64_t n = 1; n <= n_sites + 1; ++n) {
                const std::size_t live0 = cpurt::live_allocations();
                const std::uint64_t bytes0 = cpurt::live_bytes();
                {
                    inputs in;
                    r.prepare(in);
                    cudaGetLastError();
                    s == site::allocation ? cpurt::fail_nth_allocation((int)n)
                                          : cpurt::fail_nth_copy((int)n);
                    const std::uint64_t before = counter(s);
                    const std::string out = capture_stdout([&] { r.run(in); });
                    const bool fired = counter(s) - before >= n;
                    cpurt::clear_faults();
                    EXPECT_EQ(fired, n <= n_sites) << r.name;
                    if (n <= n_sites) {
                        failed_site = (int)n;
                        SCOPED_TRACE(std::string(r.name) +
                                     (s == site::allocation ? " allocation " : " copy ") +
                                     std::to_string(n));
                        r.judge(in, out,
                                s == site::allocation ? cudaErrorMemoryAllocation
                                                      : cudaErrorInvalidValue);
                    }
                    cudaGetLastError();
                }
                EXPECT_EQ(cpurt::live_allocations(), live0) << r.name << " site " << n;
                EXPECT_EQ(cpurt::live_bytes(), bytes0) << r.name << " site " << n;
            }
        }
    }
    std::printf("failure sweep: %llu allocation sites and %llu copy sites in %zu routines\n",
                (unsigned long long)total_alloc, (unsigned long long)total_copy, routines().size());
    EXPECT_GT(total_alloc, 10u);
    EXPECT_GT(total_copy, 20u);
}

// -- Concurrent callers --

namespace {
struct results {
    float sum = 0, mn = 0, mx = 0;
    std::vector<float> uniform, normal;
    int seed_after = 0;
    int send_status = 0;
    float mirrored_sum = 0;
};

results work(int id) {
    results r;
    const int n = 20000 + 977 * id;
    float* d = nullptr;
    cudaMalloc(&d, sizeof(float) * n);
    int seed = 100 + id;
    dbuff_rand_dpr32(d, n, &seed, 8, 64);
    r.uniform.resize(n);
    cudaMemcpy(r.uniform.data(), d, sizeof(float) * n, cudaMemcpyDeviceToHost);
    r.sum = dbuff_sum(d, n);
    dbuff_minmax(d, n, &r.mn, &r.mx);
    dbuff_rand_dpr32n(d, n, &seed, 16, 32);
    r.normal.resize(n);
    cudaMemcpy(r.normal.data(), d, sizeof(float) * n, cudaMemcpyDeviceToHost);
    r.seed_after = seed;
    cuarray<float> a;
    a.resize(100 + id);
    for (int i = 0; i < a.length; ++i) a.data[i] = (float)(i * id);
    cuarray<float>* m = nullptr;
    r.send_status = a.device_send(&m);
    float* res = nullptr;
    cudaMalloc(&res, sizeof(float));
    launch(test_cuarray_sum_kf, 1, 1, m, res);
    cudaMemcpy(&r.mirrored_sum, res, sizeof(float), cudaMemcpyDeviceToHost);
    a.device_free(&m);
    cudaFree(res);
    cudaFree(d);
    return r;
}
}  // namespace

TEST(Reliability, ConcurrentCallersGetTheSequentialResultsAndOnlyTheirOwnState) {
    orvtest::env_scope env("ROZIZADE3_CPU_DEVICES", "4");
    const int threads = 4;
    std::vector<results> sequential;
    for (int id = 0; id < threads; ++id) sequential.push_back(work(id));
    std::vector<results> concurrent(threads);
    std::atomic<int> wrong_state{0};
    // Every thread provokes errors of its own between its calls: a wrapper that saw another
    // thread's pending error would print its error line, so the whole run must print nothing.
    const std::string out = capture_stdout([&] {
        std::vector<std::thread> pool;
        for (int id = 0; id < threads; ++id)
            pool.emplace_back([&, id] {
                cudaSetDevice(id);
                for (int round = 0; round < 3; ++round) {
                    concurrent[id] = work(id);
                    cudaSetDevice(100 + id);
                    std::this_thread::yield();
                    int dev = -1;
                    cudaGetDevice(&dev);
                    if (cudaGetLastError() != cudaErrorInvalidDevice || dev != id) ++wrong_state;
                    if (cudaGetLastError() != cudaSuccess) ++wrong_state;
                }
            });
        for (auto& t : pool) t.join();
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(wrong_state.load(), 0);
    for (int id = 0; id < threads; ++id) {
        const results& a = sequential[id];
        const results& b = concurrent[id];
        EXPECT_EQ(std::memcmp(&a.sum, &b.sum, sizeof a.sum), 0);
        EXPECT_EQ(a.mn, b.mn);
        EXPECT_EQ(a.mx, b.mx);
        EXPECT_EQ(a.uniform, b.uniform);
        EXPECT_EQ(std::memcmp(a.normal.data(), b.normal.data(), a.normal.size() * 4), 0);
        EXPECT_EQ(a.seed_after, b.seed_after);
        EXPECT_EQ(b.send_status, 1);
        EXPECT_EQ(a.mirrored_sum, b.mirrored_sum);
    }
    cudaSetDevice(0);
}

// -- Bad input: the documented neutral result or message, and nothing else --

TEST(Reliability, BadInputGivesTheNeutralResultAndNothingElse) {
    float* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 16 * sizeof(float)), cudaSuccess);
    std::vector<float> ones(16, 1.0f);
    cudaMemcpy(d, ones.data(), sizeof(float) * 16, cudaMemcpyHostToDevice);
    const std::string config = cudaGetErrorString(cudaErrorInvalidConfiguration);
    int seed = 7;
    float mn = 3, mx = 3;
    struct bad {
        const char* what;
        std::function<void()> call;
        std::string line;
    };
    const bad cases[] = {
        {"sum of null", [&] { EXPECT_EQ(dbuff_sum<float>(nullptr, 16), 0.0f); }, ""},
        {"sum of huge N, null", [&] { EXPECT_EQ(dbuff_sum<float>(nullptr, INT_MAX), 0.0f); }, ""},
        {"sum of N = 0", [&] { EXPECT_EQ(dbuff_sum(d, 0), 0.0f); }, ""},
        {"sum of N < 0", [&] { EXPECT_EQ(dbuff_sum(d, INT_MIN), 0.0f); }, ""},
        {"minmax of null", [&] { dbuff_minmax<float>(nullptr, 16, &mn, &mx); }, ""},
        {"minmax, null outputs", [&] { dbuff_minmax(d, 16, (float*)nullptr, (float*)nullptr); },
         ""},
        {"setall of null", [&] { dbuff_setall<float>(nullptr, 16, 2.0f, 1, 1); }, ""},
        {"setall, 0 blocks", [&] { dbuff_setall(d, 16, 2.0f, 0, 32); },
         "orvcu::dbuff_setall error: " + config + "\n"},
        {"setall, -3 threads", [&] { dbuff_setall(d, 16, 2.0f, 2, -3); },
         "orvcu::dbuff_setall error: " + config + "\n"},
        {"fill of null", [&] { dbuff_rand_dpr32(nullptr, 16, &seed, 1, 1); }, ""},
        {"fill, N < 0", [&] { dbuff_rand_dpr32n(d, -16, &seed, 1, 1); }, ""},
        {"fill, -1 x 1", [&] { dbuff_rand_dpr32(d, 16, &seed, -1, 1); },
         "orvcu::dbuff_rand_dpr32 error: " + config + "\n"},
        {"fill, product overflows", [&] { dbuff_rand_dpr32(d, 16, &seed, 4194304, 1024); },
         "orvcu::dbuff_rand_dpr32 error: " + config + "\n"},
        {"fill64, 0 threads",
         [&] {
             long s = 1;
             dbuff_rand_dpr64(d, 16, &s, 1, 0);
         },
         "orvcu::dbuff_rand_dpr64 error: " + config + "\n"},
        {"writer, null stream",
         [&] {
             cuarray<int> shape;
             cuarray<float> values;
             fwrite_ndarray(nullptr, shape, values);
         },
         "fwrite_ndarray: fp=NULL\n"},
        {"writer, mismatched shape",
         [&] {
             cuarray<int> shape;
             shape.resize(2);
             shape.data[0] = 2, shape.data[1] = 2;
             cuarray<float> values;
             values.resize(3);
             FILE* fp = std::tmpfile();
             fwrite_ndarray(fp, shape, values);
             EXPECT_EQ(std::ftell(fp), 0L);
             std::fclose(fp);
         },
         "fwrite_ndarray: buffer is size 3, while shape is size 4\n"},
        {"ragged, out-of-range sub-arrays",
         [&] {
             curarray<int> a;
             curarray_init(&a, 2);
             for (int j : {-1, 2, INT_MAX, INT_MIN}) curarray_resize_array(&a, j, 4);
             EXPECT_EQ(a.Narr[0] + a.Narr[1], 0);
             curarray_release(&a);
         },
         ""},
        {"ragged, null array",
         [&] {
             EXPECT_LT(curarray_push<int>(nullptr), 0);
             EXPECT_LT(curarray_pull<int>(nullptr), 0);
             EXPECT_EQ(curarray_device_delete<int>(nullptr), 1);
             EXPECT_EQ(curarray_init<int>(nullptr, 3), -1);
             curarray_release<int>(nullptr);
             curarray_resize_array<int>(nullptr, 0, 1);
         },
         ""},
        {"mirror, null variable address",
         [&] {
             cuarray<float> a;
             EXPECT_EQ(a.device_send(nullptr), -1);
             a.device_free(nullptr);
         },
         ""},
    };
    const std::size_t live0 = cpurt::live_allocations();
    for (const bad& c : cases) {
        EXPECT_EQ(capture_stdout(c.call), c.line) << c.what;
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << c.what;
        EXPECT_EQ(cpurt::live_allocations(), live0) << c.what;
    }
    EXPECT_EQ(seed, 7);
    EXPECT_EQ(mn, 0.0f);
    EXPECT_EQ(mx, 0.0f);
    std::vector<float> back(16);
    cudaMemcpy(back.data(), d, sizeof(float) * 16, cudaMemcpyDeviceToHost);
    EXPECT_EQ(back, ones);
    cudaFree(d);
}
