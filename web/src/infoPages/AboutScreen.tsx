export const APP_VERSION = '0.1.0';

export function AboutScreen() {
  return (
    <div className="info-page always-scroll">
      <h1 className="info-heading">About</h1>
      <div className="about-body">
        <div className="about-card">
          <div className="about-band">
            <img className="about-logo" src="/Kavlor_logo.png" alt="Kavlor" />
            <div className="about-product">Desktop</div>
          </div>
          <div className="about-row">
            <span className="about-label">Version</span>
            <span className="about-version">v{APP_VERSION}</span>
          </div>
        </div>
      </div>
    </div>
  );
}
