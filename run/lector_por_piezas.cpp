// The reader of a regular file cut into pieces, each read on its own (by
// the threads side by side, where several run at once) and its numbers
// taken in order: the same numbers as one fscanf("%f") call each reads, the
// same entries left as they were, the stream left at the same place.
#include "run/lector.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "common/reparto.h"
#include "common/reserva.h"
#include "run/lector_interno.h"

namespace lectura {

namespace {

// A piece of the stream: the bytes from desde to hasta - 1 (and those
// after, up to MAX_TOKEN_BYTES + 1 more, for the last token), with the
// tokens that begin there. Tokens are plain decimals while convertir_corto
// or convertir take them; the first that is not, or a failed read of the
// file, ends the piece there (irregular).
struct pieza {
    char* texto;     // the bytes from desde - 1 on, then a NUL and HOLGURA_BYTES more
    float* valores;  // the numbers of the tokens, in order
    off_t desde;
    off_t hasta;
    int64_t n;        // tokens converted
    off_t fin;        // the file offset just past the last of them
    bool irregular;   // a token of another shape (or a failed read) after them
};

// The file offset of the byte at q in p.texto.
off_t posicion(const pieza& p, const char* q) { return p.desde + static_cast<off_t>(q - (p.texto + 1)); }

// Reads the bytes of piece p of the file fd of tam bytes whose numbers begin
// at inicio into p.texto, and ends them with a NUL and HOLGURA_BYTES more:
// just past the bytes read, with *final when they reach the end of the
// file, or nullptr when the file could not be read.
char* leer_texto(int fd, off_t inicio, off_t tam, pieza& p, bool* final)
{
    // Byte desde - 1 tells whether a token begins at desde; before inicio
    // there is none to look at (fscanf starts there).
    const off_t primero = p.desde > inicio ? p.desde - 1 : p.desde;
    const off_t mas_alla = p.hasta + static_cast<off_t>(MAX_TOKEN_BYTES) + 1;
    const off_t ultimo = mas_alla < tam ? mas_alla : tam;
    char* t = p.texto;
    if (p.desde == primero) {
        *t++ = ' ';
    }
    size_t leidos = 0;
    const auto quiere = static_cast<size_t>(ultimo - primero);
    while (leidos < quiere) {
        const ssize_t r = pread(fd, t + leidos, quiere - leidos, primero + static_cast<off_t>(leidos));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            return nullptr;
        }
        leidos += static_cast<size_t>(r);
    }
    char* const fin = t + leidos;
    std::memset(fin, 0, 1 + HOLGURA_BYTES);
    *final = ultimo == tam;  // the last token may end at the NUL
    return fin;
}

// The tokens of window after window from c, eight at once, while every one
// has printf's shape and each window lies within the piece (so its tokens
// all begin there) with LEE_VENTANA_REGULAR_BYTES readable from it, at most
// limite - p.n of them. False when there was none; otherwise true, with c
// past the last window's last white space.
bool leer_ventanas_de_pieza(pieza& p, const char*& c, const char* fin, int64_t limite)
{
    const ptrdiff_t en = c - p.texto;
    const ptrdiff_t por_pieza = static_cast<ptrdiff_t>(p.hasta - 64 - p.desde) + 1;
    const ptrdiff_t por_lectura = (fin - p.texto) - static_cast<ptrdiff_t>(LEE_VENTANA_REGULAR_BYTES);
    const ptrdiff_t ultima = por_pieza < por_lectura ? por_pieza : por_lectura;
    if (ultima < en) {
        return false;
    }
    auto pos = static_cast<size_t>(en);
    const int64_t m = ventanas_regulares(p.texto, &pos, static_cast<size_t>(ultima), p.valores + p.n, limite - p.n);
    if (m <= 0) {
        return false;
    }
    p.n += m;
    c = p.texto + pos;
    const char* q = c;  // past the last window's last white space
    while (es_blanco(static_cast<unsigned char>(q[-1]))) {
        --q;  // back to the end of its last token
    }
    p.fin = posicion(p, q);
    return true;
}

// Reads piece p of the file fd of tam bytes whose numbers begin at inicio:
// converts up to limite of its tokens (those that begin within it).
void leer_pieza(int fd, off_t inicio, off_t tam, int64_t limite, pieza& p)
{
    p.n = 0;
    p.irregular = false;
    p.fin = p.desde;
    bool final = false;
    const char* const fin = leer_texto(fd, inicio, tam, p, &final);
    if (fin == nullptr) {
        p.irregular = true;  // the one-stream reader reads on from before this piece
        return;
    }
    const char* c = p.texto + 1;  // byte desde
    if (!es_blanco(static_cast<unsigned char>(c[-1])) && p.desde > inicio) {
        while (c < fin && !es_blanco(static_cast<unsigned char>(*c))) {
            ++c;  // the end of a token of the piece before
        }
    }
    while (p.n < limite) {
        while (c < fin && es_blanco(static_cast<unsigned char>(*c))) {
            ++c;
        }
        if (c == fin || posicion(p, c) >= p.hasta) {
            return;
        }
        if (VENTANA_REGULAR && p.n + 8 <= limite && leer_ventanas_de_pieza(p, c, fin, limite)) {
            continue;
        }
        float v;
        size_t largo = convertir_corto(c, &v);
        if (largo == 0) {
            largo = convertir(c, final, &v);
        }
        if (largo == 0) {
            p.irregular = true;
            return;
        }
        p.valores[p.n++] = v;
        c += largo;
        p.fin = posicion(p, c);
    }
}

// The memory of the pieces, kept from one file to the next of a loading:
// for each thread of the team, the text and the numbers of the piece it is
// reading, on pages of its own.
reserva memoria_piezas;
size_t bytes_por_hilo;     // of each thread's part, as memoria_piezas is laid out
bool presente[MAX_HILOS];  // thread t's part has been made present

constexpr size_t PAGINA_BYTES = 4096;
// destino is made present in stretches of the pages that one page table
// page maps (512 of 4 KiB), each stretch by one thread: threads that make
// pages present in different stretches do not wait for the same lock.
constexpr size_t TRAMO_DESTINO_BYTES = size_t{2} << 20;

// One file's reading by pieces of pieza_bytes each: piece k is read by
// whichever thread is free into that thread's memory, its numbers taken in
// piece order, then copied into their place in destino by the same thread.
struct lectura_por_piezas {
    int fd;
    off_t inicio;  // the stream's position, where the numbers begin
    off_t tam;     // the file's bytes
    float* destino;
    int64_t cuantos;
    size_t pieza_bytes;
    size_t max_valores;         // the most numbers a piece can hold
    size_t bytes_texto;         // of a thread's text
    pieza hilo[MAX_HILOS];      // the piece each thread is reading
    int64_t base[MAX_HILOS];    // where its numbers go in destino
    int64_t toma[MAX_HILOS];    // how many of them are taken
    int64_t poblar[MAX_HILOS];        // the stretches of destino it makes present: from this one
    int64_t poblar_hasta[MAX_HILOS];  // to the one before this
    int64_t poblados = 0;             // the stretches given so far to a thread to make present
    int64_t tomados = 0;        // the numbers taken so far
    off_t fin;                  // where the stream stands after them
    std::atomic<bool> seguir{true};  // more pieces wanted (pieces after the end are not read)
    bool por_el_flujo = false;  // the rest for the one-stream reader, from fin
};

// The text and numbers of each thread's piece, in memoria_piezas, for
// hilos threads; false when it cannot be had.
bool dar_memoria(lectura_por_piezas& l, int hilos)
{
    // Each piece's bytes and numbers: a token and the white space after it
    // take two bytes at least, so at most pieza_bytes / 2 + 1 begin in a
    // piece. Each thread's part begins on a page of its own, so that no two
    // threads make the same page present.
    const auto a_pagina = [](size_t b) { return (b + PAGINA_BYTES - 1) / PAGINA_BYTES * PAGINA_BYTES; };
    l.bytes_texto = a_pagina(l.pieza_bytes + MAX_TOKEN_BYTES + 2 + 1 + HOLGURA_BYTES);
    l.max_valores = l.pieza_bytes / 2 + 1;
    const size_t bytes_hilo = l.bytes_texto + a_pagina(l.max_valores * sizeof(float));
    const size_t bytes = static_cast<size_t>(hilos) * bytes_hilo + PAGINA_BYTES;
    const bool nueva = bytes > memoria_piezas.bytes || bytes_hilo != bytes_por_hilo;
    auto* m = static_cast<char*>(asegurar(memoria_piezas, bytes));
    if (m == nullptr) {
        return false;
    }
    if (nueva) {
        std::fill(std::begin(presente), std::end(presente), false);
        bytes_por_hilo = bytes_hilo;
    }
    m = reinterpret_cast<char*>(a_pagina(reinterpret_cast<uintptr_t>(m)));
    for (int t = 0; t < hilos; ++t) {
        l.hilo[t].texto = m + static_cast<size_t>(t) * bytes_hilo;
        l.hilo[t].valores = reinterpret_cast<float*>(l.hilo[t].texto + l.bytes_texto);
    }
    return true;
}

// Thread t's text, and room for the numbers of tokens of eight bytes with
// their white space, made present by the thread itself before its first
// piece writes them (a fault for each page would cost more than reading the
// page); printf's usual tokens take more, and the rest come by fault.
void hacer_presente_hilo(const lectura_por_piezas& l, int t)
{
    const auto texto = reinterpret_cast<uintptr_t>(l.hilo[t].texto);
    const auto valores = reinterpret_cast<uintptr_t>(l.hilo[t].valores);
    hacer_presentes(texto, texto + l.bytes_texto);
    hacer_presentes(valores, valores + (l.pieza_bytes / 8 + 1) * sizeof(float));
}

// The stretch of destino that number i falls in, counted from the one of
// number 0.
int64_t tramo_destino(const lectura_por_piezas& l, int64_t i)
{
    const auto a = reinterpret_cast<uintptr_t>(l.destino);
    return static_cast<int64_t>((a + static_cast<uintptr_t>(i) * sizeof(float)) / TRAMO_DESTINO_BYTES -
                                a / TRAMO_DESTINO_BYTES);
}

// Makes the part of destino's stretches desde to hasta - 1 that lies within
// the numbers wanted present.
void hacer_presente_destino(const lectura_por_piezas& l, int64_t desde, int64_t hasta)
{
    const auto a = reinterpret_cast<uintptr_t>(l.destino);
    const uintptr_t primera = a / TRAMO_DESTINO_BYTES * TRAMO_DESTINO_BYTES;
    const uintptr_t fin = a + static_cast<uintptr_t>(l.cuantos) * sizeof(float);
    for (int64_t g = desde; g < hasta; ++g) {
        const uintptr_t d = primera + static_cast<uintptr_t>(g) * TRAMO_DESTINO_BYTES;
        const uintptr_t h = d + TRAMO_DESTINO_BYTES;
        hacer_presentes(d > a ? d : a, h < fin ? h : fin);
    }
}

// By the thread that takes piece k: the piece read into its memory, unless
// the reading has already ended before it.
void leer_en_su_hilo(lectura_por_piezas& l, int64_t k)
{
    const int t = este_hilo();
    pieza& p = l.hilo[t];
    const auto bytes = static_cast<off_t>(l.pieza_bytes);
    p.desde = l.inicio + static_cast<off_t>(k) * bytes;
    p.hasta = p.desde + bytes < l.tam ? p.desde + bytes : l.tam;
    p.n = 0;
    p.irregular = false;
    p.fin = p.desde;
    if (!l.seguir.load(std::memory_order_relaxed)) {
        return;
    }
    if (!presente[t]) {
        hacer_presente_hilo(l, t);
        presente[t] = true;
    }
    leer_pieza(l.fd, l.inicio, l.tam, static_cast<int64_t>(l.max_valores), p);
}

// The stretches of destino made present ahead of the numbers taken: one
// takes its thread several pieces' reading, while the other threads read on
// and fill the stretches before it; four ahead are ready before the copies
// reach them, and at the start the threads of the first four pieces take
// one each. The table is on small pages here (leer_reales asks for no large
// ones): a large page comes at once where the system has one ready, but
// where it must first be given one it costs its thread many stretches'
// time, and the copies into it wait (doc/notas/lectura.md).
constexpr int64_t ADELANTO_TRAMOS = 4;

// Piece k, the pieces before it taken: as many of its numbers as are still
// wanted, unless an earlier piece ended the reading; this piece ends it when
// it holds the last number wanted, a token of another shape (or a failed
// read), or the end of the file. And the next stretch of destino, while
// fewer than ADELANTO_TRAMOS lie past the one of the last number taken,
// given to this piece's thread to make present: each made present by one
// thread, ahead of the numbers that go into it, and none past the numbers
// wanted.
void tomar_en_orden(lectura_por_piezas& l, int64_t)
{
    const int t = este_hilo();
    pieza& p = l.hilo[t];
    l.base[t] = l.tomados;
    l.toma[t] = 0;
    l.poblar[t] = l.poblar_hasta[t] = l.poblados;
    if (!l.seguir.load(std::memory_order_relaxed)) {
        return;
    }
    l.toma[t] = p.n < l.cuantos - l.tomados ? p.n : l.cuantos - l.tomados;
    l.tomados += l.toma[t];
    if (l.toma[t] > 0) {
        l.fin = p.fin;
        const int64_t hasta =
            std::min(tramo_destino(l, l.tomados - 1) + 1 + ADELANTO_TRAMOS, tramo_destino(l, l.cuantos - 1) + 1);
        if (hasta > l.poblados) {
            l.poblar_hasta[t] = ++l.poblados;
        }
    }
    bool acaba = true;
    if (l.tomados == l.cuantos) {
        if (l.toma[t] < p.n) {
            // Where the last number taken ends: the piece read again up to
            // it (its first numbers rewritten alike).
            leer_pieza(l.fd, l.inicio, l.tam, l.toma[t], p);
            l.fin = p.fin;
        }
    } else if (p.irregular) {
        l.por_el_flujo = true;
    } else if (p.hasta == l.tam) {
        l.fin = l.tam;  // end of file: the reads left fail
    } else {
        acaba = false;
    }
    if (acaba) {
        l.seguir.store(false, std::memory_order_relaxed);
    }
}

// By the same thread: the stretch of destino given to it made present, then
// the numbers taken copied into their place.
void copiar_en_su_sitio(lectura_por_piezas& l, int64_t)
{
    const int t = este_hilo();
    hacer_presente_destino(l, l.poblar[t], l.poblar_hasta[t]);
    if (l.toma[t] > 0) {
        std::memcpy(l.destino + l.base[t], l.hilo[t].valores, static_cast<size_t>(l.toma[t]) * sizeof(float));
    }
}

// From the end of the last number taken on (white space, then the token of
// another shape, or what could not be read), the one-stream reader.
void seguir_por_el_flujo(std::FILE* f, const lectura_por_piezas& l)
{
    if (fseeko(f, l.fin, SEEK_SET) != 0) {
        leer_reales_literal(f, l.destino + l.tomados, l.cuantos - l.tomados);
    } else {
        leer_reales_rapido(f, l.destino + l.tomados, l.cuantos - l.tomados);
    }
}

}  // namespace

}  // namespace lectura

bool leer_reales_por_piezas(std::FILE* f, float* destino, int64_t cuantos, size_t pieza_bytes)
{
    using namespace lectura;
    struct stat st{};
    const off_t inicio = ftello(f);
    if (inicio < 0 || fstat(fileno(f), &st) != 0 || pieza_bytes < 1) {
        return false;
    }
    if (cuantos <= 0) {
        return true;  // nothing to read: no read is made
    }
    lectura_por_piezas l;
    l.fd = fileno(f);
    l.inicio = inicio;
    l.tam = st.st_size;
    l.destino = destino;
    l.cuantos = cuantos;
    l.pieza_bytes = pieza_bytes;
    l.fin = inicio;
    const int hilos = hilos_del_programa();
    if (hilos > MAX_HILOS || !dar_memoria(l, hilos)) {
        return false;
    }
    const int64_t piezas =
        l.tam > inicio ? static_cast<int64_t>((static_cast<uint64_t>(l.tam - inicio) + pieza_bytes - 1) / pieza_bytes)
                       : 0;
    repartir_en_orden(
        piezas, [&](int64_t k) { leer_en_su_hilo(l, k); }, [&](int64_t k) { tomar_en_orden(l, k); },
        [&](int64_t k) { copiar_en_su_sitio(l, k); });
    if (l.por_el_flujo) {
        seguir_por_el_flujo(f, l);
        return true;
    }
    fseeko(f, l.tomados < l.cuantos ? l.tam : l.fin, SEEK_SET);
    return true;
}

void terminar_lectura()
{
    liberar(lectura::memoria_piezas);
}
