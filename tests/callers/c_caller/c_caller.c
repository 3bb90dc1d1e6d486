/* A C program of the runtime API: compiled as C11, linked against the library, and run. */
#include <cuda_runtime_api.h>

#include <stdio.h>
#include <string.h>

static int failures = 0;

#define CHECK(call)                                                                       \
    do {                                                                                  \
        const cudaError_t e_ = (call);                                                    \
        if (e_ != cudaSuccess) {                                                          \
            printf("%s:%d: %s: %s\n", __FILE__, __LINE__, #call, cudaGetErrorString(e_)); \
            ++failures;                                                                   \
        }                                                                                 \
    } while (0)

static void CUDART_CB count_calls(void* user) { ++*(int*)user; }

static void unused(void) {}

int main(void) {
    int count = 0, device = -1, version = 0, value = 0, calls = 0;
    CHECK(cudaGetDeviceCount(&count));
    CHECK(cudaSetDevice(0));
    CHECK(cudaGetDevice(&device));
    CHECK(cudaRuntimeGetVersion(&version));
    struct cudaDeviceProp prop;
    CHECK(cudaGetDeviceProperties(&prop, 0));
    CHECK(cudaDeviceGetAttribute(&value, cudaDevAttrComputeMode, 0));
    if (count < 1 || device != 0 || version != CUDART_VERSION || prop.warpSize != 32 ||
        value != cudaComputeModeDefault) {
        printf("wrong device description\n");
        ++failures;
    }

    enum { n = 1000 };
    int host[n], back[n];
    for (int i = 0; i < n; ++i) host[i] = i * 3;
    int* dev = NULL;
    CHECK(cudaMalloc((void**)&dev, sizeof host));
    cudaStream_t stream;
    CHECK(cudaStreamCreate(&stream));
    CHECK(cudaMemcpyAsync(dev, host, sizeof host, cudaMemcpyHostToDevice, stream));
    CHECK(cudaLaunchHostFunc(stream, count_calls, &calls));
    CHECK(cudaStreamSynchronize(stream));
    CHECK(cudaMemcpy(back, dev, sizeof back, cudaMemcpyDeviceToHost));
    if (memcmp(host, back, sizeof host) != 0 || calls != 1) {
        printf("wrong copy or host function\n");
        ++failures;
    }
    /* A failing call reports its code, and the code stays pending until it is read. */
    if (cudaSetDevice(count) != cudaErrorInvalidDevice ||
        cudaGetLastError() != cudaErrorInvalidDevice || cudaGetLastError() != cudaSuccess ||
        strcmp(cudaGetErrorName(cudaErrorInvalidDevice), "cudaErrorInvalidDevice") != 0) {
        printf("wrong error reporting\n");
        ++failures;
    }
    /* Only C++ knows a kernel's parameters: from C, an unlaunched kernel cannot be found. */
    if (cudaLaunchKernel((const void*)unused, (dim3){1, 1, 1}, (dim3){1, 1, 1}, NULL, 0, 0) !=
        cudaErrorInvalidDeviceFunction) {
        printf("cudaLaunchKernel found a kernel it cannot know\n");
        ++failures;
    }
    cudaGetLastError();
    CHECK(cudaStreamDestroy(stream));
    CHECK(cudaFree(dev));
    CHECK(cudaDeviceSynchronize());
    if (failures == 0)
        printf("c caller OK\n");
    else
        printf("c caller: %d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
