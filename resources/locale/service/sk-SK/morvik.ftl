# sk-SK: Slovak (Slovakia), the texts of the service's sign-in pages

label-user-name = Zadajte, prosím, používateľské meno
label-next = Ďalej
label-close-browser = Teraz môžete zatvoriť toto okno prehliadača a vrátiť sa do aplikácie.
label-last-used = naposledy použité
label-another-account = Použiť iný účet
error-symbol-prohibited = Chyba v používateľskom mene: znak ',' nie je povolený!
error-server-error = Chyba komunikácie so serverom!
error-identity-provider-error = Pri zisťovaní nastavení poskytovateľa identity sa vyskytla chyba!
error-domain-error = Pre toto používateľské meno sa nenašiel žiadny zodpovedajúci poskytovateľ identity!
