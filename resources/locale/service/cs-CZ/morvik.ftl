# cs-CZ: Czech (Czechia), the texts of the service's sign-in pages

label-user-name = Zadejte prosím uživatelské jméno
label-next = Další
label-close-browser = Nyní můžete zavřít toto okno prohlížeče a vrátit se do aplikace.
label-last-used = naposledy použito
label-another-account = Použít jiný účet
error-symbol-prohibited = Chyba v uživatelském jménu: znak ',' není povolen!
error-server-error = Chyba komunikace se serverem!
error-identity-provider-error = Při zjišťování nastavení poskytovatele identity došlo k chybě!
error-domain-error = Pro toto uživatelské jméno nebyl nalezen žádný odpovídající poskytovatel identity!
