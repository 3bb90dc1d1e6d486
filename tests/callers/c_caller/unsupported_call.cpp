// One use of a runtime feature the cpu backend does not offer, chosen by CASE; CASE 0 is the
// same program without it, which compiles.
#include <cuda_runtime.h>

void use(cudaStream_t stream, void* p) {
    (void)stream;
    (void)p;
#if CASE == 1
    cudaStreamBeginCapture(stream, cudaStreamCaptureModeGlobal);
#elif CASE == 2
    cudaGraphLaunch(p, stream);
#elif CASE == 3
    cudaGraph_t graph;
#elif CASE == 4
    cudaIpcGetMemHandle(p, p);
#elif CASE == 5
    cudaIpcMemHandle_t handle;
#elif CASE == 6
    cudaImportExternalMemory(p, p);
#elif CASE == 7
    cudaLaunchCooperativeKernelMultiDevice(p, 2, 0u);
#elif CASE == 8
    cudaGraphicsMapResources(1, p, stream);
#endif
}
