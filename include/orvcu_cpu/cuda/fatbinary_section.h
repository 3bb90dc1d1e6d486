#error "rozizade3 cpu backend: <fatbinary_section.h> (the toolkit's internals) is not available on the cpu backend"
