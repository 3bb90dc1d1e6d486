/* Each removed call compiles, with one warning that names the call to use instead. */
#include <cuda_runtime_api.h>

void removed_calls(void) {
    size_t limit = 0;
    enum cudaFuncCache cache;
    enum cudaSharedMemConfig bank;
    cudaThreadSynchronize();
    cudaThreadExit();
    cudaThreadSetLimit(cudaLimitStackSize, 1 << 16);
    cudaThreadGetLimit(&limit, cudaLimitStackSize);
    cudaThreadSetCacheConfig(cudaFuncCachePreferL1);
    cudaThreadGetCacheConfig(&cache);
    cudaFuncSetCacheConfig((const void*)0, cudaFuncCachePreferL1);
    cudaDeviceSetCacheConfig(cudaFuncCachePreferL1);
    cudaDeviceGetCacheConfig(&cache);
    cudaDeviceSetSharedMemConfig(cudaSharedMemBankSizeFourByte);
    cudaDeviceGetSharedMemConfig(&bank);
    cudaFuncSetSharedMemConfig((const void*)0, cudaSharedMemBankSizeFourByte);
}
