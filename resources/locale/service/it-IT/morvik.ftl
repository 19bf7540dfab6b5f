# it-IT: Italian (Italy), the texts of the service's sign-in pages

label-user-name = Inserire il nome utente
label-next = Avanti
label-close-browser = Ora è possibile chiudere questa finestra del browser e tornare all'applicazione.
label-last-used = ultimo utilizzato
label-another-account = Usa un altro account
error-symbol-prohibited = Errore nel nome utente: il simbolo ',' non è consentito!
error-server-error = Errore di comunicazione con il server!
error-identity-provider-error = Si è verificato un errore durante il rilevamento delle impostazioni del provider di identità!
error-domain-error = Nessun provider di identità corrispondente trovato per questo nome utente!
