/* cpu backend: <vector_types.h>, the CUDA vector types with the sizes and alignments a GPU
 * gives them, so that structures holding them have the same layout on both backends. Valid C
 * and C++: host code in .c files sees the same types. */
#ifndef __VECTOR_TYPES_H__
#define __VECTOR_TYPES_H__

#define ORVCU_VT_ALIGN(n) __attribute__((aligned(n)))

// signed char
struct char1 {
    signed char x;
};
struct ORVCU_VT_ALIGN(2) char2 {
    signed char x, y;
};
struct char3 {
    signed char x, y, z;
};
struct ORVCU_VT_ALIGN(4) char4 {
    signed char x, y, z, w;
};

// unsigned char
struct uchar1 {
    unsigned char x;
};
struct ORVCU_VT_ALIGN(2) uchar2 {
    unsigned char x, y;
};
struct uchar3 {
    unsigned char x, y, z;
};
struct ORVCU_VT_ALIGN(4) uchar4 {
    unsigned char x, y, z, w;
};

// short
struct short1 {
    short x;
};
struct ORVCU_VT_ALIGN(4) short2 {
    short x, y;
};
struct short3 {
    short x, y, z;
};
struct ORVCU_VT_ALIGN(8) short4 {
    short x, y, z, w;
};

// unsigned short
struct ushort1 {
    unsigned short x;
};
struct ORVCU_VT_ALIGN(4) ushort2 {
    unsigned short x, y;
};
struct ushort3 {
    unsigned short x, y, z;
};
struct ORVCU_VT_ALIGN(8) ushort4 {
    unsigned short x, y, z, w;
};

// int
struct int1 {
    int x;
};
struct ORVCU_VT_ALIGN(8) int2 {
    int x, y;
};
struct int3 {
    int x, y, z;
};
struct ORVCU_VT_ALIGN(16) int4 {
    int x, y, z, w;
};

// unsigned int
struct uint1 {
    unsigned int x;
};
struct ORVCU_VT_ALIGN(8) uint2 {
    unsigned int x, y;
};
struct uint3 {
    unsigned int x, y, z;
};
struct ORVCU_VT_ALIGN(16) uint4 {
    unsigned int x, y, z, w;
};

// long int
struct ORVCU_VT_ALIGN(__SIZEOF_LONG__) long1 {
    long int x;
};
struct ORVCU_VT_ALIGN(2 * __SIZEOF_LONG__) long2 {
    long int x, y;
};
struct long3 {
    long int x, y, z;
};
struct ORVCU_VT_ALIGN(16) long4 {
    long int x, y, z, w;
};
struct ORVCU_VT_ALIGN(16) long4_16a {
    long int x, y, z, w;
};
struct ORVCU_VT_ALIGN(32) long4_32a {
    long int x, y, z, w;
};

// unsigned long int
struct ORVCU_VT_ALIGN(__SIZEOF_LONG__) ulong1 {
    unsigned long int x;
};
struct ORVCU_VT_ALIGN(2 * __SIZEOF_LONG__) ulong2 {
    unsigned long int x, y;
};
struct ulong3 {
    unsigned long int x, y, z;
};
struct ORVCU_VT_ALIGN(16) ulong4 {
    unsigned long int x, y, z, w;
};
struct ORVCU_VT_ALIGN(16) ulong4_16a {
    unsigned long int x, y, z, w;
};
struct ORVCU_VT_ALIGN(32) ulong4_32a {
    unsigned long int x, y, z, w;
};

// long long int
struct ORVCU_VT_ALIGN(8) longlong1 {
    long long int x;
};
struct ORVCU_VT_ALIGN(16) longlong2 {
    long long int x, y;
};
struct longlong3 {
    long long int x, y, z;
};
struct ORVCU_VT_ALIGN(16) longlong4 {
    long long int x, y, z, w;
};
struct ORVCU_VT_ALIGN(16) longlong4_16a {
    long long int x, y, z, w;
};
struct ORVCU_VT_ALIGN(32) longlong4_32a {
    long long int x, y, z, w;
};

// unsigned long long int
struct ORVCU_VT_ALIGN(8) ulonglong1 {
    unsigned long long int x;
};
struct ORVCU_VT_ALIGN(16) ulonglong2 {
    unsigned long long int x, y;
};
struct ulonglong3 {
    unsigned long long int x, y, z;
};
struct ORVCU_VT_ALIGN(16) ulonglong4 {
    unsigned long long int x, y, z, w;
};
struct ORVCU_VT_ALIGN(16) ulonglong4_16a {
    unsigned long long int x, y, z, w;
};
struct ORVCU_VT_ALIGN(32) ulonglong4_32a {
    unsigned long long int x, y, z, w;
};

// float
struct float1 {
    float x;
};
struct ORVCU_VT_ALIGN(8) float2 {
    float x, y;
};
struct float3 {
    float x, y, z;
};
struct ORVCU_VT_ALIGN(16) float4 {
    float x, y, z, w;
};

// double
struct ORVCU_VT_ALIGN(8) double1 {
    double x;
};
struct ORVCU_VT_ALIGN(16) double2 {
    double x, y;
};
struct double3 {
    double x, y, z;
};
struct ORVCU_VT_ALIGN(16) double4 {
    double x, y, z, w;
};
struct ORVCU_VT_ALIGN(16) double4_16a {
    double x, y, z, w;
};
struct ORVCU_VT_ALIGN(32) double4_32a {
    double x, y, z, w;
};
// The launch geometry: a dim3 converts to and from uint3 and defaults missing extents to 1.
#if defined(__cplusplus)
struct dim3 {
    unsigned int x, y, z;
    constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1)
        : x(vx), y(vy), z(vz) {}
    constexpr dim3(uint3 v) : x(v.x), y(v.y), z(v.z) {}
    constexpr operator uint3() const { return {x, y, z}; }
};
#else
struct dim3 {
    unsigned int x, y, z;
};
#endif

typedef struct char1 char1;
typedef struct char2 char2;
typedef struct char3 char3;
typedef struct char4 char4;
typedef struct uchar1 uchar1;
typedef struct uchar2 uchar2;
typedef struct uchar3 uchar3;
typedef struct uchar4 uchar4;
typedef struct short1 short1;
typedef struct short2 short2;
typedef struct short3 short3;
typedef struct short4 short4;
typedef struct ushort1 ushort1;
typedef struct ushort2 ushort2;
typedef struct ushort3 ushort3;
typedef struct ushort4 ushort4;
typedef struct int1 int1;
typedef struct int2 int2;
typedef struct int3 int3;
typedef struct int4 int4;
typedef struct uint1 uint1;
typedef struct uint2 uint2;
typedef struct uint3 uint3;
typedef struct uint4 uint4;
typedef struct long1 long1;
typedef struct long2 long2;
typedef struct long3 long3;
typedef struct long4 long4;
typedef struct long4_16a long4_16a;
typedef struct long4_32a long4_32a;
typedef struct ulong1 ulong1;
typedef struct ulong2 ulong2;
typedef struct ulong3 ulong3;
typedef struct ulong4 ulong4;
typedef struct ulong4_16a ulong4_16a;
typedef struct ulong4_32a ulong4_32a;
typedef struct longlong1 longlong1;
typedef struct longlong2 longlong2;
typedef struct longlong3 longlong3;
typedef struct longlong4 longlong4;
typedef struct longlong4_16a longlong4_16a;
typedef struct longlong4_32a longlong4_32a;
typedef struct ulonglong1 ulonglong1;
typedef struct ulonglong2 ulonglong2;
typedef struct ulonglong3 ulonglong3;
typedef struct ulonglong4 ulonglong4;
typedef struct ulonglong4_16a ulonglong4_16a;
typedef struct ulonglong4_32a ulonglong4_32a;
typedef struct float1 float1;
typedef struct float2 float2;
typedef struct float3 float3;
typedef struct float4 float4;
typedef struct double1 double1;
typedef struct double2 double2;
typedef struct double3 double3;
typedef struct double4 double4;
typedef struct double4_16a double4_16a;
typedef struct double4_32a double4_32a;
typedef struct dim3 dim3;

#undef ORVCU_VT_ALIGN

#endif /* __VECTOR_TYPES_H__ */
