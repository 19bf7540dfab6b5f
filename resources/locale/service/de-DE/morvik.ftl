# de-DE: German (Germany), the texts of the service's sign-in pages

label-user-name = Bitte geben Sie den Benutzernamen ein
label-next = Weiter
label-close-browser = Sie können dieses Browserfenster jetzt schließen und zur Anwendung zurückkehren.
label-last-used = zuletzt verwendet
label-another-account = Anderes Konto verwenden
error-symbol-prohibited = Fehler im Benutzernamen: Das Zeichen ',' ist nicht erlaubt!
error-server-error = Fehler bei der Kommunikation mit dem Server!
error-identity-provider-error = Beim Ermitteln der Einstellungen des Identitätsanbieters ist ein Fehler aufgetreten!
error-domain-error = Für diesen Benutzernamen wurde kein passender Identitätsanbieter gefunden!
