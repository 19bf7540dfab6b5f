# da-DK: Danish (Denmark), the texts of the service's sign-in pages

label-user-name = Indtast venligst brugernavn
label-next = Næste
label-close-browser = Du kan nu lukke dette browservindue og vende tilbage til programmet.
label-last-used = sidst brugt
label-another-account = Brug en anden konto
error-symbol-prohibited = Fejl i brugernavn: tegnet ',' er ikke tilladt!
error-server-error = Fejl i kommunikationen med serveren!
error-identity-provider-error = Der opstod en fejl under søgningen efter identitetsudbyderens indstillinger!
error-domain-error = Der blev ikke fundet nogen passende identitetsudbyder for dette brugernavn!
