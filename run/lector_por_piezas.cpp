// The reader of a regular file cut into pieces, each read on its own (by
// the threads side by side, where several run at once) and its numbers
// taken in order: the same numbers as one fscanf("%f") call each reads, the
// same entries left as they were, the stream left at the same place.
#include "run/lector.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

// The memory of the pieces, kept from one file to the next of a loading.
reserva memoria_piezas;

// One file's reading by pieces, round after round: piezas pieces of
// pieza_bytes each, where each one's numbers go in destino, and how far the
// numbers taken reach.
struct lectura_por_piezas {
    int fd;
    off_t inicio;  // the stream's position, where the numbers begin
    off_t tam;     // the file's bytes
    float* destino;
    int64_t cuantos;
    int piezas;
    size_t pieza_bytes;
    size_t max_valores;         // the most numbers a piece can hold
    bool nueva;                 // this file is the first to use the pieces' memory
    pieza ronda[MAX_HILOS];     // the pieces of the round being read
    int64_t base[MAX_HILOS];    // where piece k's numbers go in destino
    int64_t toma[MAX_HILOS];    // how many of them are taken
    int64_t tomados = 0;        // the numbers taken so far
    off_t fin;                  // where the stream stands after them
    bool seguir = true;         // more pieces to read
    bool por_el_flujo = false;  // the rest for the one-stream reader, from fin
};

// The text and numbers of each piece, in memoria_piezas; false when it
// cannot be had.
bool dar_memoria(lectura_por_piezas& l)
{
    // Each piece's bytes and numbers: a token and the white space after it
    // take two bytes at least, so at most pieza_bytes / 2 + 1 begin in a piece.
    const size_t bytes_texto = (l.pieza_bytes + MAX_TOKEN_BYTES + 2 + 1 + HOLGURA_BYTES + 63) / 64 * 64;
    l.max_valores = l.pieza_bytes / 2 + 1;
    const size_t bytes_piezas = static_cast<size_t>(l.piezas) * (bytes_texto + l.max_valores * sizeof(float));
    // Pieces' memory that this file is the first to use: its whole 2 MiB
    // pages in large pages, and made present by each piece's thread before
    // the first round writes them (a fault for each page would cost more
    // than reading the page).
    l.nueva = bytes_piezas > memoria_piezas.bytes;
    auto* m = static_cast<char*>(asegurar(memoria_piezas, bytes_piezas));
    if (m == nullptr) {
        return false;
    }
    if (l.nueva) {
        en_paginas_grandes(m, bytes_piezas);
    }
    for (int k = 0; k < l.piezas; ++k) {
        l.ronda[k].texto = m + static_cast<size_t>(k) * bytes_texto;
        l.ronda[k].valores = reinterpret_cast<float*>(m + static_cast<size_t>(l.piezas) * bytes_texto) +
                             static_cast<size_t>(k) * l.max_valores;
    }
    return true;
}

// Piece p's text, and room for the numbers of tokens of eight bytes with
// their white space, made present (printf's usual ones take more; the rest
// come by fault).
void hacer_presente_pieza(const pieza& p)
{
    const auto largo = static_cast<size_t>(p.hasta - p.desde);
    const auto texto = reinterpret_cast<uintptr_t>(p.texto);
    const auto valores = reinterpret_cast<uintptr_t>(p.valores);
    hacer_presentes(texto, texto + largo + MAX_TOKEN_BYTES + 2 + 1 + HOLGURA_BYTES);
    hacer_presentes(valores, valores + (largo / 8 + 1) * sizeof(float));
}

// Within a team: the pieces of the round that begins at desde_ronda, each
// read on its own by whichever thread is free.
void leer_ronda(lectura_por_piezas& l, off_t desde_ronda)
{
    const auto bytes = static_cast<off_t>(l.pieza_bytes);
    repartir(l.piezas, 1, [&](int64_t desde, int64_t hasta) {
      for (auto k = static_cast<int>(desde); k < hasta; ++k) {
        pieza& p = l.ronda[k];
        p.desde = desde_ronda + static_cast<off_t>(k) * bytes;
        p.hasta = p.desde + bytes < l.tam ? p.desde + bytes : l.tam;
        p.n = 0;
        p.irregular = false;
        p.fin = p.desde;
        if (p.desde < l.tam) {
            if (l.nueva && desde_ronda == l.inicio) {
                hacer_presente_pieza(p);
            }
            leer_pieza(l.fd, l.inicio, l.tam, static_cast<int64_t>(l.max_valores), p);
        }
      }
    });
}

// By one thread of the team: the round's pieces taken in order, each as
// many of its numbers as are still wanted, up to the piece that ends the
// reading: the one with the last number wanted, a token of another shape
// (or a failed read), or the end of the file.
void tomar_en_orden(lectura_por_piezas& l)
{
    for (int k = 0; k < l.piezas; ++k) {
        pieza& p = l.ronda[k];
        l.base[k] = l.tomados;
        l.toma[k] = 0;
        if (!l.seguir || p.desde >= l.tam) {
            l.seguir = false;
            continue;
        }
        l.toma[k] = p.n < l.cuantos - l.tomados ? p.n : l.cuantos - l.tomados;
        l.tomados += l.toma[k];
        if (l.toma[k] > 0) {
            l.fin = p.fin;
        }
        if (l.tomados == l.cuantos) {
            if (l.toma[k] < p.n) {
                // Where the last number taken ends: the piece read again up
                // to it (its first numbers rewritten alike).
                leer_pieza(l.fd, l.inicio, l.tam, l.toma[k], p);
                l.fin = p.fin;
            }
            l.seguir = false;
        } else if (p.irregular) {
            l.por_el_flujo = true;
            l.seguir = false;
        } else if (p.hasta == l.tam) {
            l.fin = l.tam;  // end of file: the reads left fail
            l.seguir = false;
        }
    }
}

// Within a team: the numbers taken from each piece copied into their place
// in destino by whichever thread is free, their pages made present first; no
// thread waits for the others at the end.
void copiar_en_su_sitio(lectura_por_piezas& l)
{
    repartir(l.piezas, 1, [&](int64_t desde, int64_t hasta) {
      for (auto k = static_cast<int>(desde); k < hasta; ++k) {
        if (l.toma[k] > 0) {
            float* const d = l.destino + l.base[k];
            paginas pg{0, reinterpret_cast<uintptr_t>(d + l.toma[k]), true};
            for (int64_t q = 0; q < l.toma[k]; q += static_cast<int64_t>(TRAMO_PAGINAS_BYTES / sizeof(float))) {
                traer_paginas(pg, d + q);
            }
            std::memcpy(d, l.ronda[k].valores, static_cast<size_t>(l.toma[k]) * sizeof(float));
        }
      }
    }, false);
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

bool leer_reales_por_piezas(std::FILE* f, float* destino, int64_t cuantos, int piezas, size_t pieza_bytes)
{
    using namespace lectura;
    struct stat st{};
    const off_t inicio = ftello(f);
    if (inicio < 0 || fstat(fileno(f), &st) != 0 || piezas < 1 || pieza_bytes < 1) {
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
    l.piezas = piezas < MAX_HILOS ? piezas : MAX_HILOS;
    l.pieza_bytes = pieza_bytes;
    l.fin = inicio;
    if (!dar_memoria(l)) {
        return false;
    }
    const off_t bytes_ronda = static_cast<off_t>(l.piezas) * static_cast<off_t>(pieza_bytes);
    for (off_t pos = inicio; l.seguir && pos < l.tam; pos += bytes_ronda) {
        // One round: its pieces each read on its own, then taken in order,
        // then their numbers copied into place (both by the threads side by
        // side: the first write to each page of the table costs the most).
        en_equipo([&] {
            leer_ronda(l, pos);
            uno_del_equipo([&] { tomar_en_orden(l); });
            copiar_en_su_sitio(l);
        });
    }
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
