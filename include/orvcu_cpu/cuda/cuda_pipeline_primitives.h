#error "rozizade3 cpu backend: <cuda_pipeline_primitives.h> (the asynchronous barriers and copies) is not available on the cpu backend"
