// Helpers of the tests: scratch directories, files and runs of the built programs.
#pragma once

#include <string>
#include <vector>

// A fresh directory under $TMPDIR (or /tmp), removed with its contents at the end.
class directorio_temporal {
public:
    directorio_temporal();
    ~directorio_temporal();
    directorio_temporal(const directorio_temporal&) = delete;
    directorio_temporal& operator=(const directorio_temporal&) = delete;
    const std::string& ruta() const { return ruta_; }
    std::string operator/(const std::string& nombre) const { return ruta_ + "/" + nombre; }

private:
    std::string ruta_;
};

void escribir_fichero(const std::string& ruta, const std::string& contenido);
std::string leer_fichero(const std::string& ruta);
bool existe(const std::string& ruta);

struct resultado_proceso {
    std::string salida;   // standard output
    std::string errores;  // standard error
    int estado = -1;      // exit status, or -1 if the process did not exit normally
};

// Runs programa with the arguments args (args[0] is the argv[0] it receives) in
// the working directory dir.
resultado_proceso ejecutar(const std::string& programa, const std::vector<std::string>& args,
                           const std::string& dir);

// Runs the built vecpal_s, named "vecpal_s" in its argv[0], in dir.
resultado_proceso ejecutar_vecpal(const std::vector<std::string>& argumentos, const std::string& dir);

// Generates a data pair with the project's generator.
void generar_datos(long n, long semilla, long ncentros, const std::string& vectores,
                   const std::string& campos);

// Replaces the four timing values at the end of a complete run's output by
// "#"; fails the current test if those lines are not in their specified form.
std::string enmascarar_tiempos(const std::string& salida);

// The sum of the group sizes in a results file: the element count of the
// run; -1 if the section is missing.
long suma_tamanos(const std::string& resultados);
