#error "rozizade3 cpu backend: <library_types.h> (the libraries' data types) is not available on the cpu backend"
