# nl-NL: Dutch (Netherlands), the texts of the service's sign-in pages

label-user-name = Voer de gebruikersnaam in
label-next = Volgende
label-close-browser = U kunt dit browservenster nu sluiten en terugkeren naar de toepassing.
label-last-used = laatst gebruikt
label-another-account = Een ander account gebruiken
error-symbol-prohibited = Fout in gebruikersnaam: het teken ',' is niet toegestaan!
error-server-error = Fout bij de communicatie met de server!
error-identity-provider-error = Er is een fout opgetreden bij het ophalen van de instellingen van de identiteitsprovider!
error-domain-error = Er is geen passende identiteitsprovider gevonden voor deze gebruikersnaam!
