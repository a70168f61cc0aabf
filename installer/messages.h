// Every text the installer shows or logs, exactly as the user reads it.
#pragma once

namespace molvera::messages {

inline constexpr const char* kCaption = "Instalador · Sistema Molvera";
inline constexpr const char* kLogName = "instalador.log";

inline constexpr const char* kAlreadyRunning =
    "Ya hay un instalador de «Sistema Molvera» abierto.\n\nTerminá esa instalación antes de empezar otra.";

// Filled with the installer's account, the desktop's account, then the installer's twice more.
inline constexpr const char* kForeignAccountQuestion =
    "Este instalador se abrió con la cuenta «%s», que no es la de este escritorio («%s»).\n\nSi seguís, "
    "«Sistema Molvera» se instala solo para «%s» y no va a aparecer en este escritorio. Para instalarlo acá, "
    "respondé No y abrí el instalador con doble clic, sin «Ejecutar como administrador».\n\n¿Instalar "
    "igualmente para «%s»?";

inline constexpr const char* kConfirmBefore = "Se va a instalar «Sistema Molvera» (KALDEN) en:\n\n";
inline constexpr const char* kConfirmAfter =
    "\n\nSe creará un acceso directo en el Escritorio. No hace falta ser administrador ni tener Node.js "
    "instalado.\n\n¿Continuar?";

inline constexpr const char* kCopyFailedBefore = "No se pudieron copiar los archivos del programa.\n\nDetalle: ";
inline constexpr const char* kCopyFailedAfter =
    "\n\nCerrá el programa si está abierto, verificá que haya espacio en el disco y probá de nuevo.";

inline constexpr const char* kCopiedLogFormat = "Archivos copiados a %s";
inline constexpr const char* kReplacingLogFormat = "Reemplazando los archivos en %s";
inline constexpr const char* kErrorLogFormat = "ERROR: %s";

inline constexpr const char* kShortcutFailedBefore =
    "El programa se copió, pero no se pudo crear el acceso directo.\n\nDetalle: ";
inline constexpr const char* kShortcutFailedAfter = "\n\nPodés abrirlo igualmente desde:\n";

inline constexpr const char* kPrinterOffer =
    "Para imprimir por USB sin Zadig, Windows necesita tener la impresora «KALDEN MOLVERA» configurada.\n\n"
    "¿Querés configurarla ahora? (Windows va a pedir permiso de administrador; la impresora debe estar "
    "conectada y encendida.)\n\nPodés hacerlo después desde Menú Inicio → KALDEN → Configurar impresora.";

inline constexpr const char* kFinished =
    "¡Listo! Se instaló «Sistema Molvera».\n\nEncontrás el acceso directo «Sistema Molvera» en el "
    "Escritorio.\n\n¿Querés abrirlo ahora?";

}  // namespace molvera::messages
