/*
 * Runs the built programs as child processes in scratch directories and gives tests the means to
 * feed them input and compare what they print. A run passes through one path: data are generated
 * or written into a temporary directory, the child's two output streams go to files, and those
 * files are read back once it has ended. Tests that call the library in process share its global
 * tables instead, and the fixture restores what they declare they touched. The remaining helpers
 * compute reference values independently of the program.
 */
#include "ayuda.h"

#include "report/informes.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

// The tests stand in for vecpal_s where they call its reports.
const char* const FICHERO_RESULTADOS = "vecpal_s.out";

directorio_temporal::directorio_temporal()
{
    const char* base = std::getenv("TMPDIR");
    std::string plantilla = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vecpal.XXXXXX";
    // mkdtemp replaces the six X's in the string's own buffer, so the path is kept only after it
    // succeeds.
    if (mkdtemp(plantilla.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    ruta_ = plantilla;
}

directorio_temporal::~directorio_temporal()
{
    // A test may have taken write permission from the directory, which would block the removal;
    // the owner's rights come back first. The error_code overloads keep a failure from throwing
    // out of the destructor.
    std::error_code ec;
    std::filesystem::permissions(ruta_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(ruta_, ec);
}

void escribir_fichero(const std::string& ruta, const std::string& contenido)
{
    std::ofstream f(ruta, std::ios::binary | std::ios::trunc);
    f << contenido;
    // Tested after the write, so a failed open and a failed insertion both end here.
    if (!f) {
        throw std::runtime_error("cannot write " + ruta);
    }
}

std::string leer_fichero(const std::string& ruta)
{
    std::ifstream f(ruta, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened yields an empty string, the same as an empty file.
    s << f.rdbuf();
    return s.str();
}

bool existe(const std::string& ruta)
{
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as existing; a failed query
    // gives false.
    return std::filesystem::exists(std::filesystem::symlink_status(ruta, ec));
}

resultado_proceso ejecutar(const std::string& programa, const std::vector<std::string>& args,
                           const std::string& dir)
{
    // Output goes to files rather than pipes, so a child that prints a lot cannot block on a full
    // pipe while the parent waits.
    directorio_temporal capturas;
    const std::string ruta_out = capturas / "stdout";
    const std::string ruta_err = capturas / "stderr";
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(ruta_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(ruta_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(dir.c_str()) != 0) {
            // _exit skips the exit handlers and stdio buffers copied from the test process. A
            // setup or exec failure therefore shows up as status 127.
            _exit(127);
        }
        // The program starts with standard input, output and error only, as
        // from a shell: nothing of the test process stays open in it.
        close_range(3, ~0u, 0);
        // execv does not search PATH, and a relative programa would be resolved from dir, since
        // chdir has already happened.
        execv(programa.c_str(), argv.data());
        _exit(127);
    }
    resultado_proceso r;
    int estado = 0;
    // A failed fork or a child killed by a signal leaves estado at its initial -1.
    if (pid > 0 && waitpid(pid, &estado, 0) == pid && WIFEXITED(estado)) {
        r.estado = WEXITSTATUS(estado);
    }
    r.salida = leer_fichero(ruta_out);
    r.errores = leer_fichero(ruta_err);
    return r;
}

const char* vecpal_bajo_prueba()
{
    const char* cual = std::getenv("VECPAL_BAJO_PRUEBA");
    return cual != nullptr && std::strcmp(cual, "literal") == 0 ? VECPAL_S_LITERAL : VECPAL_S;
}

resultado_proceso ejecutar_vecpal(const std::vector<std::string>& argumentos, const std::string& dir)
{
    // argv[0] stays the same for the literal program too, so messages that print it match between
    // the two.
    std::vector<std::string> args{"vecpal_s"};
    args.insert(args.end(), argumentos.begin(), argumentos.end());
    return ejecutar(vecpal_bajo_prueba(), args, dir);
}

void generar_datos(long n, long semilla, long ncentros, const std::string& vectores,
                   const std::string& campos)
{
    directorio_temporal aqui;
    const resultado_proceso r =
        ejecutar(VECPAL_GEN,
                 {"vecpal_gen", std::to_string(n), std::to_string(semilla), std::to_string(ncentros), vectores,
                  campos},
                 aqui.ruta());
    // ASSERT_EQ returns from this function only; the caller goes on, with the test already marked
    // as failed.
    ASSERT_EQ(r.estado, 0) << r.errores;
}

void generar_desiguales(long n, const std::string& vectores, const std::string& campos, int semilla)
{
    directorio_temporal aqui;
    generar_datos(n * 4 / 5, semilla, 2, aqui / "a_v.txt", aqui / "a_c.txt");
    // The remainder goes to the second part, so the sizes always add up to n: for n = 7, 5 and 2.
    generar_datos(n - n * 4 / 5, 42, 25, aqui / "b_v.txt", aqui / "b_c.txt");
    const std::string a = leer_fichero(aqui / "a_v.txt");
    const std::string b = leer_fichero(aqui / "b_v.txt");
    // Each vectors file begins with its own count line; both are dropped and one line with the
    // total replaces them. The fields files have no such line and are joined whole, in the same
    // order, so that row k still describes vector k.
    escribir_fichero(vectores, std::to_string(n) + "\n" + a.substr(a.find('\n') + 1) + b.substr(b.find('\n') + 1));
    escribir_fichero(campos, leer_fichero(aqui / "a_c.txt") + leer_fichero(aqui / "b_c.txt"));
}

entradas entradas_de_caso(const directorio_temporal& dir, const char* datos, long n, int semilla)
{
    // datos may be empty but not null. Generated files last only as long as dir.
    if (*datos != '\0') {
        const std::string d = std::string(VECPAL_DATOS) + "/" + datos;
        return {d + "/vectores.txt", d + "/campos.txt"};
    }
    entradas e{dir / "v.txt", dir / "c.txt"};
    generar_desiguales(n, e.vectores, e.campos, semilla);
    return e;
}

std::string enmascarar_tiempos(const std::string& salida, const std::string& etiqueta)
{
    const std::regex tiempos("t_lec,[0-9]+\\.[0-9]{6}\nt_clust,[0-9]+\\.[0-9]{6}\nt_camp,[0-9]+\\.[0-9]{6}\n" + etiqueta +
                             ",[0-9]+\\.[0-9]{6}\n$");
    std::smatch m;
    EXPECT_TRUE(std::regex_search(salida, m, tiempos)) << "timing lines missing or malformed:\n" << salida;
    // Without a match the text is returned unmasked, so the caller's comparison still has the full
    // output to show.
    if (m.empty()) {
        return salida;
    }
    return m.prefix().str() + "t_lec,#\nt_clust,#\nt_camp,#\n" + etiqueta + ",#\n";
}

// The sum of the group sizes in a results file: the element count of the run.
long suma_tamanos(const std::string& resultados)
{
    const std::string cabecera = "Numero de vectores en cada cluster:\n\n";
    const size_t ini = resultados.find(cabecera);
    const size_t fin = resultados.find(">> Densidad");
    if (ini == std::string::npos || fin == std::string::npos) {
        return -1;
    }
    std::istringstream s(resultados.substr(ini + cabecera.size(), fin - ini - cabecera.size()));
    long total = 0;
    long v = 0;
    // Extraction stops at the first text that is not a number or at the end of the section; sizes
    // 3, 5 and 2 give 10.
    while (s >> v) {
        total += v;
    }
    return total;
}

void con_tablas::SetUp() { ngrupos_ = ngrupos; }

void con_tablas::TearDown()
{
    ngrupos = ngrupos_;
    std::memset(mvec, 0, static_cast<size_t>(elementos_) * sizeof mvec[0]);
    std::memset(mcam, 0, static_cast<size_t>(elementos_) * sizeof mcam[0]);
    // Every declared group has the same number of entries cleared, the largest declared for any of
    // them.
    for (int32_t g = 0; g < grupos_; ++g) {
        listag[g].nmiembros = 0;
        std::memset(listag[g].miembros, 0, static_cast<size_t>(miembros_) * sizeof listag[g].miembros[0]);
    }
    std::memset(info_cam, 0, sizeof info_cam);
}

// Repeated calls only widen the range: 10 and then 4 leaves 10. The clamp keeps TearDown's memset
// inside the tables.
void con_tablas::usar_elementos(int32_t n) { elementos_ = std::clamp(std::max(elementos_, n), 0, CAP_ELEM); }

void con_tablas::usar_listas(int32_t grupos, int32_t miembros)
{
    // The two maxima are independent: (3, 10) followed by (5, 2) clears 10 entries in each of 5
    // groups, capacity permitting.
    grupos_ = std::clamp(std::max(grupos_, grupos), 0, CAP_GRUPOS);
    miembros_ = std::clamp(std::max(miembros_, miembros), 0, CAP_ELEM);
}

void filas_sembradas(int32_t n, float (*filas)[DIM_VEC])
{
    // Reseeding on each call makes the rows independent of earlier draws, but it also resets the
    // process-wide rand sequence.
    std::srand(147);
    for (int32_t k = 0; k < n; ++k) {
        for (int j = 0; j < 20; ++j) {
            const int r = std::rand();
            // A remainder of 2500 gives 0.25 * 2 - 1 = -0.5; values run from -1 to 0.9998.
            const float x = static_cast<float>(((r % 10000) / 10000.0) * 2.0 - 1.0);
            filas[k][j] = x;
            filas[k][j + 20] = x;
        }
    }
}

double distancia(const float* a, const float* b)
{
    double suma = 0.0;
    for (int j = 0; j < DIM_VEC; ++j) {
        // The difference is rounded to float before it is widened; subtracting in double could
        // change the last bits.
        const float d = a[j] - b[j];
        suma = suma + static_cast<double>(d) * static_cast<double>(d);
    }
    return std::sqrt(suma);
}
