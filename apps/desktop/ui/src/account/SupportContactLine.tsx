import type { ConsoleApp } from "../root/app";
import { accessRequestMailUrl, openAccessRequestMail } from "./supportContact";

export function SupportContactLine({ app }: { app: ConsoleApp }) {
  const address = app.deps.settings.supportEmail;
  return (
    <p class="support-contact" data-testid="support-contact">
      To request access, email{" "}
      <a
        href={accessRequestMailUrl(address)}
        onClick={(event) => {
          event.preventDefault();
          openAccessRequestMail(app);
        }}
      >
        {address}
      </a>{" "}
      with your email and reason for access.
    </p>
  );
}
