# es-ES: Spanish (Spain), the texts of the service's sign-in pages

label-user-name = Introduzca el nombre de usuario
label-next = Siguiente
label-close-browser = Ya puede cerrar esta ventana del navegador y volver a la aplicación.
label-last-used = usado por última vez
label-another-account = Usar otra cuenta
error-symbol-prohibited = Error en el nombre de usuario: ¡el símbolo ',' no está permitido!
error-server-error = ¡Error de comunicación con el servidor!
error-identity-provider-error = ¡Se produjo un error al obtener la configuración del proveedor de identidad!
error-domain-error = ¡No se encontró ningún proveedor de identidad para este nombre de usuario!
