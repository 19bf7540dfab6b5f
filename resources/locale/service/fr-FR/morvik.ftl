# fr-FR: French (France), the texts of the service's sign-in pages

label-user-name = Veuillez saisir le nom d'utilisateur
label-next = Suivant
label-close-browser = Vous pouvez maintenant fermer cette fenêtre du navigateur et revenir à l'application.
label-last-used = dernière utilisation
label-another-account = Utiliser un autre compte
error-symbol-prohibited = Erreur dans le nom d'utilisateur : le symbole ',' est interdit !
error-server-error = Erreur de communication avec le serveur !
error-identity-provider-error = Une erreur s'est produite lors de la recherche des paramètres du fournisseur d'identité !
error-domain-error = Aucun fournisseur d'identité correspondant n'a été trouvé pour ce nom d'utilisateur !
