// The number reader: every number is read with the semantics of one fscanf
// call with "%f": what it consumes, what it stores, and what a failed read
// leaves. Here, a regular file read as one stream through the reader's own
// buffer, the policy for the table's pages, and the choice of reader; the
// conversion is in conversion.h and conversion.cpp, the reading by pieces in
// lector_por_piezas.cpp.
#include "run/lector.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <emmintrin.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include "common/cpu.h"
#include "common/reparto.h"
#include "run/lector_interno.h"

namespace lectura {

const bool VENTANA_REGULAR = cpu_avx512_bytes();

namespace {

// The fast reader works on a regular file through pread from the stream's
// position, with a fixed buffer reserved for the whole run. It converts the
// common plain decimal tokens itself and hands every other token to fscanf on
// the stream, positioned at the token's first character; it then goes on
// from where fscanf stopped.

constexpr size_t TAM_BLOQUE_BYTES = 256 << 10;

// One byte more than a block for the NUL that ends the valid bytes, and
// HOLGURA_BYTES after it. The files are read one after the other, so one
// buffer serves both.
char bloque[TAM_BLOQUE_BYTES + 1 + HOLGURA_BYTES];

struct lector {
    int fd;
    off_t base;  // file offset of bloque[0]
    size_t fin;  // valid bytes in bloque
    size_t pos;  // next byte to look at
    bool eof;    // the file holds nothing past bloque[fin - 1]
    bool error;  // pread failed: the rest goes to fscanf
};

// Ensures that more than MAX_TOKEN_BYTES bytes from pos are in the buffer,
// or that the file ends within them.
void rellenar(lector& l)
{
    const size_t resto = l.fin - l.pos;
    std::memmove(bloque, bloque + l.pos, resto);
    l.base += static_cast<off_t>(l.pos);
    l.pos = 0;
    l.fin = resto;
    while (!l.eof && l.fin <= MAX_TOKEN_BYTES) {
        const ssize_t n = pread(l.fd, bloque + l.fin, TAM_BLOQUE_BYTES - l.fin, l.base + static_cast<off_t>(l.fin));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            l.error = n < 0;
            l.eof = true;
        } else {
            l.fin += static_cast<size_t>(n);
        }
    }
    bloque[l.fin] = '\0';
}

// The white space of the 64 bytes at p, one bit each.
inline uint64_t blancos_de(const char* p)
{
    uint64_t m = 0;
    for (int b = 0; b < 4; ++b) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * b));
        const __m128i c = _mm_sub_epi8(v, _mm_set1_epi8('\t'));
        const auto r = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(_mm_min_epu8(c, _mm_set1_epi8(4)), c))));
        m |= static_cast<uint64_t>(r) << (16 * b);
    }
    return m;
}

// False when the 64 bytes at w hold no white space (a token longer than
// them); otherwise their tokens (ventana_desde in lector.h).
inline bool ventana_de(const char* w, ventana& v) { return ventana_desde(blancos_de(w), v); }

// A window is read while more than this is left in the buffer: its 64 bytes
// and MAX_TOKEN_BYTES more, which every look at it stays within.
constexpr size_t MARGEN_VENTANA_BYTES = 64 + MAX_TOKEN_BYTES;
static_assert(MARGEN_VENTANA_BYTES >= LEE_VENTANA_REGULAR_BYTES);

// Reads from the buffer at l.pos, while more than MARGEN_VENTANA_BYTES bytes
// are left, the tokens that convertir_corto takes, window by window: the
// starts of the tokens of 64 bytes come from one look at their white space,
// so each token is converted without waiting for the one before it. Stops
// at a token of another shape, near the end of the buffer or when n reaches
// cuantos; returns n, with l.pos past the last token read and before the
// next token.
int64_t leer_ventanas(lector& l, paginas& pg, float* destino, int64_t cuantos, int64_t n)
{
    size_t pos = l.pos;
    while (n < cuantos && l.fin - pos > MARGEN_VENTANA_BYTES) {
        traer_paginas(pg, destino + n + 64);
        // The table's lines ahead of the numbers, for writing: fresh pages
        // are in no cache, and a store that misses holds up the ones after it.
        __builtin_prefetch(destino + n + 128, 1);
        if (VENTANA_REGULAR) {
            // The windows whose tokens all have printf's shape, eight
            // tokens at once, as far as the pages made present go. (Each
            // takes at most seven, since such a token and its white space
            // take nine bytes, and only with eight left: n stays below
            // cuantos.)
            int64_t tope = cuantos;
            if (pg.sirve) {
                const auto presentes =
                    static_cast<int64_t>((pg.hecho - reinterpret_cast<uintptr_t>(destino)) / sizeof(float));
                tope = presentes < cuantos ? presentes : cuantos;
            }
            n += ventanas_regulares(bloque, &pos, l.fin - MARGEN_VENTANA_BYTES - 1, destino + n, tope - n);
            if (l.fin - pos <= MARGEN_VENTANA_BYTES) {
                break;
            }
        }
        const char* w = bloque + pos;
        ventana v;
        if (!ventana_de(w, v)) {
            break;  // a token longer than the window
        }
        uint64_t inicios = v.inicios;
        while (inicios != 0) {
            const int s = std::countr_zero(inicios);
            inicios &= inicios - 1;
            float v;
            const size_t largo = convertir_corto(w + s, &v);
            if (largo == 0) {
                l.pos = pos + static_cast<size_t>(s);
                _mm_sfence();  // the streamed stores before any other
                return n;  // for the general path
            }
            // Straight to memory: the table's lines are written whole, in
            // order, and not read again while reading, so they need not be
            // fetched first.
            _mm_stream_si32(reinterpret_cast<int*>(destino + n), std::bit_cast<int>(v));
            ++n;
            if (n == cuantos) {
                l.pos = pos + static_cast<size_t>(s) + largo;
                _mm_sfence();
                return n;
            }
        }
        pos += v.hasta;
    }
    l.pos = pos;
    _mm_sfence();
    return n;
}

}  // namespace

// The pages of the table being filled are made present a stretch at a time
// (MADV_POPULATE_WRITE, Linux 5.14), just ahead of the numbers that go into
// them: one system call for a stretch instead of one page fault for each
// page, which under a hypervisor is dear. Nothing is written and nothing
// more is kept than the run would touch anyway (at most one stretch past the
// last number read). Without the call, the pages come by fault.
#if !defined(MADV_POPULATE_WRITE)
#define MADV_POPULATE_WRITE 23
#endif

uintptr_t hacer_presentes(uintptr_t desde, uintptr_t hasta)
{
    const uintptr_t pagina = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    desde &= ~(pagina - 1);
    hasta = (hasta + pagina - 1) & ~(pagina - 1);
    if (hasta <= desde) {
        return hasta;
    }
    return madvise(reinterpret_cast<void*>(desde), hasta - desde, MADV_POPULATE_WRITE) == 0 ? hasta : 0;
}

// The first write to a fresh page of 4 KiB can be most of the cost of
// reading the file from the page cache, even after the page was made
// present; a large page is made present at once. Where the system has no
// large pages to give, nothing changes.
void en_paginas_grandes(void* desde, size_t bytes)
{
    constexpr uintptr_t GRANDE = uintptr_t{2} << 20;
    const auto a = reinterpret_cast<uintptr_t>(desde);
    const auto primera = (a + GRANDE - 1) & ~(GRANDE - 1);
    const auto hasta = (a + bytes) & ~(GRANDE - 1);
    if (hasta > primera) {
        madvise(reinterpret_cast<void*>(primera), hasta - primera, MADV_HUGEPAGE);
    }
}

void leer_reales_rapido(std::FILE* f, float* destino, int64_t cuantos)
{
    const off_t inicio = ftello(f);
    if (inicio < 0) {
        leer_reales_literal(f, destino, cuantos);
        return;
    }
    lector l{fileno(f), inicio, 0, 0, false, false};
    rellenar(l);
    paginas pg{0, reinterpret_cast<uintptr_t>(destino + cuantos), cuantos > 0};
    for (int64_t n = 0; n < cuantos; ++n) {
        n = leer_ventanas(l, pg, destino, cuantos, n);
        if (n == cuantos) {
            break;
        }
        for (;;) {
            while (es_blanco(static_cast<unsigned char>(bloque[l.pos]))) {
                ++l.pos;
            }
            if (l.fin - l.pos > MAX_TOKEN_BYTES || l.eof) {
                break;
            }
            rellenar(l);  // the token (or more blanks) may go on past the buffer
        }
        if (l.error) {
            // Let the C library read the rest from here.
            fseeko(f, l.base + static_cast<off_t>(l.pos), SEEK_SET);
            leer_reales_literal(f, destino + n, cuantos - n);
            return;
        }
        if (l.pos == l.fin) {
            return;  // end of file: this read and all later ones fail
        }
        traer_paginas(pg, destino + n);
        float v;
        size_t largo = convertir_corto(bloque + l.pos, &v);
        if (largo == 0) {
            largo = convertir(bloque + l.pos, l.eof, &v);
        }
        if (largo > 0) {
            destino[n] = v;
            l.pos += largo;
            continue;
        }
        // A token of another shape: fscanf reads it from its first character.
        const off_t aqui = l.base + static_cast<off_t>(l.pos);
        if (fseeko(f, aqui, SEEK_SET) != 0) {
            leer_reales_literal(f, destino + n, cuantos - n);
            return;
        }
        const int r = std::fscanf(f, "%f", &destino[n]);
        const off_t despues = ftello(f);
        if (despues < 0) {
            leer_reales_literal(f, destino + n + 1, cuantos - n - 1);
            return;
        }
        if (r != 1 && despues == aqui) {
            // A failed read that consumed nothing: every later read starts at
            // the same character and fails in the same way.
            return;
        }
        l.base = despues;
        l.pos = 0;
        l.fin = 0;
        l.eof = false;
        rellenar(l);
    }
    fseeko(f, l.base + static_cast<off_t>(l.pos), SEEK_SET);
}

}  // namespace lectura

bool fichero_regular(std::FILE* f)
{
    struct stat st{};
    return fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
}

void leer_reales(std::FILE* f, float* destino, int64_t cuantos)
{
    if (!fichero_regular(f)) {
        leer_reales_literal(f, destino, cuantos);
        return;
    }
    // Where threads run at once, they read pieces of the file side by side,
    // the table on small pages, made present by them (lector_por_piezas.cpp).
    if (hilos_a_la_vez() > 1 && leer_reales_por_piezas(f, destino, cuantos, PIEZA_LECTURA_BYTES)) {
        return;
    }
    if (cuantos > 0 && lectura_en_paginas_grandes()) {
        // The table's part to be filled.
        lectura::en_paginas_grandes(destino, static_cast<size_t>(cuantos) * sizeof(float));
    }
    lectura::leer_reales_rapido(f, destino, cuantos);
}
