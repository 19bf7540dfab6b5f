# pl-PL: Polish (Poland), the texts of the service's sign-in pages

label-user-name = Wprowadź nazwę użytkownika
label-next = Dalej
label-close-browser = Możesz teraz zamknąć to okno przeglądarki i wrócić do aplikacji.
label-last-used = ostatnio używane
label-another-account = Użyj innego konta
error-symbol-prohibited = Błąd w nazwie użytkownika: znak ',' jest niedozwolony!
error-server-error = Błąd komunikacji z serwerem!
error-identity-provider-error = Wystąpił błąd podczas wykrywania ustawień dostawcy tożsamości!
error-domain-error = Nie znaleziono pasującego dostawcy tożsamości dla tej nazwy użytkownika!
