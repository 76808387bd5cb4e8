import type { ConsoleApp } from "../root/app";
import { openExternalLink } from "../root/links";

function FooterLink({ app, url, label, testId }: { app: ConsoleApp; url: string; label: string; testId: string }) {
  return (
    <a
      href={url}
      data-testid={testId}
      onClick={(event) => {
        event.preventDefault();
        void openExternalLink(app, url);
      }}
    >
      {label}
    </a>
  );
}

export function LegalFooter({ app }: { app: ConsoleApp }) {
  const { privacyUrl, termsUrl } = app.deps.settings;
  return (
    <footer class="app-legal-footer" data-testid="legal-footer">
      <FooterLink app={app} url={privacyUrl} label="Privacy Policy" testId="privacy-link" />
      <span class="legal-separator" aria-hidden="true">
        ·
      </span>
      <FooterLink app={app} url={termsUrl} label="Terms of Service" testId="terms-link" />
    </footer>
  );
}
